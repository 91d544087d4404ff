/* The libcurl calls of CFITSIO's network driver, for a CFITSIO that serves
   local files only (cmake/MirvoCfitsio.cmake). Each fails as libcurl does
   when it cannot start, so a URL reaches CFITSIO's own error path ("could
   not open the named file") and nothing is fetched. The names stay hidden
   in every object they are linked into: a libcurl that a host loads for
   itself is not replaced. */

typedef void CURL;

/* CURLE_FAILED_INIT, libcurl's code for a call that could not start. */
enum { failed_init = 2 };

int curl_global_init(long flags) {
    (void)flags;
    return failed_init;
}

void curl_global_cleanup(void) {}

CURL *curl_easy_init(void) {
    return 0;
}

int curl_easy_setopt(CURL *handle, int option, ...) {
    (void)handle;
    (void)option;
    return failed_init;
}

int curl_easy_perform(CURL *handle) {
    (void)handle;
    return failed_init;
}

void curl_easy_cleanup(CURL *handle) {
    (void)handle;
}
