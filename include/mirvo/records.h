/* The OI records: in-memory form of the OIFITS tables.
 *
 * A record is allocated exactly when its first field, thisPtr, holds the
 * record's own address. A zero-filled record (a static at load time) and a
 * bitwise copy of an allocated record are therefore not allocated and own
 * nothing. Releasing a record that is not allocated does nothing harmful, so
 * an owner may release every record unconditionally.
 *
 * Per-channel fields of an entry are windows of nbWlen elements into one
 * zero-filled block per field, shared by all entries of the table in
 * frame-major order (entry index = frame * nbBases + baseline); the first
 * entry's window is the block start.
 *
 * Units: wavelengths, bandwidths and pistons in nanometres, phases in
 * radians, coordinates in metres, target angles in degrees, time in seconds
 * since 0 h of the first row's day, dateObsMJD in days. */
#ifndef MIRVO_RECORDS_H
#define MIRVO_RECORDS_H

#include "mirvo/types.h"

MIRVO_BEGIN_DECLS

typedef struct {
    char telescopeName[16];
    char stationName[16];
    int stationIndex; /* 1-based station number used by the data tables */
    float diameter;   /* metres */
    double staXYZ[3]; /* metres */
} OiArrayElement;

typedef struct {
    void *thisPtr;
    int nbStations;
    char arrayName[16];
    char coordinateFrame[12];
    double arrayCenterCoordinates[3]; /* metres */
    OiArrayElement *element;
} OiArray;

typedef struct {
    int targetId;
    char targetName[32];
    float equinox; /* years */
    double raEp0;  /* degrees */
    double decEp0; /* degrees */
    double raErr;
    double decErr;
    double sysVel; /* m/s */
    double pmRa;   /* degrees/year */
    double pmDec;
    double pmRaErr;
    double pmDecErr;
    double parallax; /* degrees */
    float paraErr;
    char specTyp[32];
} OiTargetElement;

typedef struct {
    void *thisPtr;
    int nbTargets;
    OiTargetElement *element;
} OiTarget;

typedef struct {
    void *thisPtr;
    int nbWlen;
    char insName[32];
    float *wlen;      /* nanometres */
    float *bandwidth; /* nanometres */
} Wavelength;

typedef struct {
    int targetId;
    double time;
    double dateObsMJD;
    float expTime;
    double uCoord;
    double vCoord;
    int stationIndex[2];
    mirvoCOMPLEX *vis;       /* per channel */
    mirvoCOMPLEX *sigma2Vis; /* per channel: variance of re, variance of im */
    double *visCovRI;        /* per channel */
    double *diffVisAmp;      /* per channel */
    double *diffVisAmpErr;   /* per channel */
    double *diffVisPhi;      /* per channel, radians */
    double *diffVisPhiErr;   /* per channel, radians */
    double frgContrastSnr;
    int *flag; /* per channel: 0 valid, non-zero flagged */
} VisTableEntry;

typedef struct {
    void *thisPtr;
    int nbFrames;
    int nbBases;
    int nbWlen;
    char dateObs[33];
    VisTableEntry *table;
} Vis;

typedef struct {
    int targetId;
    double time;
    double dateObsMJD;
    float expTime;
    double *vis2;      /* per channel */
    double *vis2Error; /* per channel */
    double uCoord;
    double vCoord;
    int stationIndex[2];
    int *flag; /* per channel */
} Vis2TableEntry;

typedef struct {
    void *thisPtr;
    int nbFrames;
    int nbBases;
    int nbWlen;
    char dateObs[33];
    Vis2TableEntry *table;
} Vis2;

typedef struct {
    int targetId;
    double time;
    double dateObsMJD;
    float expTime;
    double *vis3Amplitude;      /* per channel */
    double *vis3AmplitudeError; /* per channel */
    double *vis3Phi;            /* per channel, radians */
    double *vis3PhiError;       /* per channel, radians */
    double u1Coord;
    double v1Coord;
    double u2Coord;
    double v2Coord;
    int stationIndex[3];
    int *flag; /* per channel */
} Vis3TableEntry;

typedef struct {
    void *thisPtr;
    int nbFrames;
    int nbClosures;
    int nbWlen;
    char dateObs[33];
    Vis3TableEntry *table;
} Vis3;

typedef struct {
    double *fluxSumPiPj;       /* per channel, electrons */
    double *sigma2FluxSumPiPj; /* per channel */
    double *fluxRatPiPj;       /* per channel */
    double *sigma2FluxRatPiPj; /* per channel */
    double *PiMultPj;          /* per channel, electrons squared */
} PhotometryTableEntry;

typedef struct {
    void *thisPtr;
    int nbFrames;
    int nbBases;
    int nbWlen;
    PhotometryTableEntry *table;
} Photometry;

typedef struct {
    void *thisPtr;
    int nbFrames;
    int nbBases;
    float *pistonOPD; /* nbFrames * nbBases, frame-major, nanometres */
    float *pistonErr; /* nanometres */
} Piston;

/* Allocation frees an allocated record first, clears its header (texts
 * become empty), stores the counts and obtains zero-filled memory. On
 * failure (memory exhausted, negative count) the record is left not
 * allocated, owning nothing. A table record with zero entries or zero
 * channels is allocated and empty: its per-channel windows are null. */
MIRVO_API CompletionStatus mirvoAllocateOiArray(OiArray *array, int nbStations);
MIRVO_API CompletionStatus mirvoAllocateOiTarget(OiTarget *target, int nbTargets);
MIRVO_API CompletionStatus mirvoAllocateWavelength(Wavelength *wave, int nbWlen);
MIRVO_API CompletionStatus mirvoAllocateVis(Vis *vis, int nbFrames, int nbBases, int nbWlen);
MIRVO_API CompletionStatus mirvoAllocateVis2(Vis2 *vis2, int nbFrames, int nbBases, int nbWlen);
MIRVO_API CompletionStatus mirvoAllocateVis3(Vis3 *vis3, int nbFrames, int nbClosures, int nbWlen);
MIRVO_API CompletionStatus mirvoAllocatePhotometry(Photometry *phot, int nbFrames, int nbBases,
                                                   int nbWlen);
MIRVO_API CompletionStatus mirvoAllocatePiston(Piston *piston, int nbFrames, int nbBases);

/* Release gives back what an allocated record owns and clears its whole
 * header; on a record that is not allocated it only clears the header. */
MIRVO_API void mirvoReleaseOiArray(OiArray *array);
MIRVO_API void mirvoReleaseOiTarget(OiTarget *target);
MIRVO_API void mirvoReleaseWavelength(Wavelength *wave);
MIRVO_API void mirvoReleaseVis(Vis *vis);
MIRVO_API void mirvoReleaseVis2(Vis2 *vis2);
MIRVO_API void mirvoReleaseVis3(Vis3 *vis3);
MIRVO_API void mirvoReleasePhotometry(Photometry *phot);
MIRVO_API void mirvoReleasePiston(Piston *piston);

MIRVO_END_DECLS

#endif
