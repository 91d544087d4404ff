/* Symbol visibility and C linkage for the public headers. */
#ifndef MIRVO_EXPORT_H
#define MIRVO_EXPORT_H

#if defined(MIRVO_BUILDING_LIBRARY) && defined(__GNUC__)
#define MIRVO_API __attribute__((visibility("default")))
#else
#define MIRVO_API
#endif

#ifdef __cplusplus
#define MIRVO_BEGIN_DECLS extern "C" {
#define MIRVO_END_DECLS }
#else
#define MIRVO_BEGIN_DECLS
#define MIRVO_END_DECLS
#endif

#endif
