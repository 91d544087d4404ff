/* A C host of the installed library: every record and array is allocated,
 * filled and released, and a date is formatted. */
#include <mirvo/mirvo.h>

#include <stdio.h>
#include <string.h>

/* A failed check returns 1 from the function it stands in, which in main becomes the exit status.
   The do-while wrapper makes the macro a single statement that takes a semicolon. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int main(void) {
    OiArray array = {0};
    OiTarget target = {0};
    Wavelength wave = {0};
    Vis vis = {0};
    Vis2 vis2 = {0};
    Vis3 vis3 = {0};
    Photometry phot = {0};
    Piston piston = {0};
    ErrorMessage msg = "";

    CHECK(mirvoAllocateOiArray(&array, 2) == mirvoSUCCESS);
    strcpy(array.element[1].stationName, "S2");
    array.element[1].staXYZ[2] = 3.0;
    CHECK(mirvoAllocateOiTarget(&target, 1) == mirvoSUCCESS);
    target.element[0].raEp0 = 10.0;
    CHECK(mirvoAllocateWavelength(&wave, 3) == mirvoSUCCESS);
    wave.wlen[2] = 2200.0f;
    CHECK(mirvoAllocateVis(&vis, 2, 1, 3) == mirvoSUCCESS);
    vis.table[1].vis[2].re = 0.5;
    /* The rows share one block: with 3 channels, row 1 starts 3 elements after row 0. */
    CHECK(vis.table[1].vis == vis.table[0].vis + 3);
    CHECK(mirvoAllocateVis2(&vis2, 2, 1, 3) == mirvoSUCCESS);
    vis2.table[1].vis2[2] = 0.25;
    CHECK(mirvoAllocateVis3(&vis3, 1, 1, 3) == mirvoSUCCESS);
    vis3.table[0].vis3Phi[1] = 0.1;
    CHECK(mirvoAllocatePhotometry(&phot, 1, 1, 3) == mirvoSUCCESS);
    phot.table[0].PiMultPj[2] = 1.0;
    CHECK(mirvoAllocatePiston(&piston, 1, 1) == mirvoSUCCESS);
    piston.pistonOPD[0] = 1.0f;

    mirvoReleaseOiArray(&array);
    mirvoReleaseOiTarget(&target);
    mirvoReleaseWavelength(&wave);
    mirvoReleaseVis(&vis);
    mirvoReleaseVis2(&vis2);
    mirvoReleaseVis3(&vis3);
    mirvoReleasePhotometry(&phot);
    mirvoReleasePiston(&piston);
    /* Release must also clear the pointers in the record, not just free what they point to. */
    CHECK(vis.thisPtr == NULL && vis.table == NULL);

    {
        /* Sizes are given fastest-varying first, the reverse of the subscripts: (3, 2) is indexed
           up to d2[1][2], and (2, 3, 4) up to c3[3][2][1]. */
        double **d2 = mirvoAlloc2DArrayDouble(3, 2, msg);
        float ***f3 = mirvoAlloc3DArrayFloat(2, 2, 2, msg);
        mirvoCOMPLEX ***c3 = mirvoAlloc3DArrayComplex(2, 3, 4, msg);
        double block[24];
        double ****w4 = mirvoWrap4DArrayDouble(block, 2, 3, 2, 2, msg);
        CHECK(d2 && f3 && c3 && w4);
        d2[1][2] = 1.0;
        f3[1][1][1] = 2.0f;
        c3[3][2][1].im = 3.0;
        w4[1][1][2][1] = 4.0;
        /* The subscripts fold to ((1*2+1)*3+2)*2+1 = 23, the last of the 24 doubles, which shows
           that w4 addresses block itself and not a copy. */
        CHECK(block[((1 * 2 + 1) * 3 + 2) * 2 + 1] == 4.0);
        mirvoFree2DArrayDouble(d2);
        mirvoFree3DArrayFloat(f3);
        mirvoFree3DArrayComplex(c3);
        /* block lives on the stack, so this call must leave the data alone and release just the
           pointer tables. */
        mirvoFree4DArrayDoubleWrapping(w4);
        CHECK(mirvoAlloc2DArrayFloat(0, 1, msg) == NULL);
        /* The expected text holds a source line number, so moving that line in
           mirvoMultiDimArray.cpp means changing it here too. */
        CHECK(strcmp(msg, "mirvoMultiDimArray.cpp:183: Nil dimension") == 0);
    }

    /* MJD days begin at midnight, so the fraction .5 is noon. */
    CHECK(strcmp(mirvoMJD2ISODate(51544.5), "2000-01-01T12:00:00.0000") == 0);
    puts("consumer ok");
    return 0;
}
