/* Multi-dimensional arrays as pointer tables over one contiguous block.
 *
 * Dimensions are given fastest-varying first: an array of dim1, dim2, dim3
 * is indexed X[i][j][k] with i < dim3, j < dim2, k < dim1, and its data is
 * one row-major block starting at X[0][0] (X[0] for 2-D). An allocated array
 * owns its block and tables; a wrapping owns only its tables, the wrapped
 * block stays the caller's.
 *
 * Constructors return null after writing one line into the ErrorMessage;
 * release functions accept null. */
#ifndef MIRVO_ARRAYS_H
#define MIRVO_ARRAYS_H

#include "mirvo/types.h"

MIRVO_BEGIN_DECLS

MIRVO_API unsigned char **mirvoAlloc2DArrayUnsignedChar(int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API double **mirvoAlloc2DArrayDouble(int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API double ***mirvoAlloc3DArrayDouble(int dim1, int dim2, int dim3, ErrorMessage errMsg);
MIRVO_API float **mirvoAlloc2DArrayFloat(int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API float ***mirvoAlloc3DArrayFloat(int dim1, int dim2, int dim3, ErrorMessage errMsg);
MIRVO_API mirvoCOMPLEX **mirvoAlloc2DArrayComplex(int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API mirvoCOMPLEX ***mirvoAlloc3DArrayComplex(int dim1, int dim2, int dim3,
                                                   ErrorMessage errMsg);

MIRVO_API void **mirvoWrap2DArray(void *block, int dim1, int dim2, int elemSize,
                                  ErrorMessage errMsg);
MIRVO_API unsigned char **mirvoWrap2DArrayUnsignedChar(unsigned char *block, int dim1, int dim2,
                                                       ErrorMessage errMsg);
MIRVO_API float **mirvoWrap2DArrayFloat(float *block, int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API double **mirvoWrap2DArrayDouble(double *block, int dim1, int dim2, ErrorMessage errMsg);
MIRVO_API void ***mirvoWrap3DArray(void *block, int dim1, int dim2, int dim3, int elemSize,
                                   ErrorMessage errMsg);
MIRVO_API float ***mirvoWrap3DArrayFloat(float *block, int dim1, int dim2, int dim3,
                                         ErrorMessage errMsg);
MIRVO_API double ***mirvoWrap3DArrayDouble(double *block, int dim1, int dim2, int dim3,
                                           ErrorMessage errMsg);
MIRVO_API void ****mirvoWrap4DArray(void *block, int dim1, int dim2, int dim3, int dim4,
                                    int elemSize, ErrorMessage errMsg);
MIRVO_API double ****mirvoWrap4DArrayDouble(double *block, int dim1, int dim2, int dim3, int dim4,
                                            ErrorMessage errMsg);

MIRVO_API void mirvoFree2DArrayUnsignedChar(unsigned char **array);
MIRVO_API void mirvoFree2DArrayDouble(double **array);
MIRVO_API void mirvoFree2DArrayFloat(float **array);
MIRVO_API void mirvoFree2DArrayComplex(mirvoCOMPLEX **array);
MIRVO_API void mirvoFree3DArrayDouble(double ***array);
MIRVO_API void mirvoFree3DArrayFloat(float ***array);
MIRVO_API void mirvoFree3DArrayComplex(mirvoCOMPLEX ***array);
/* Four levels; no allocating constructor accompanies it. */
MIRVO_API void mirvoFree4DArrayDouble(double ****array);

MIRVO_API void mirvoFree2DArrayWrapping(void **array);
MIRVO_API void mirvoFree2DArrayUnsignedCharWrapping(unsigned char **array);
MIRVO_API void mirvoFree2DArrayFloatWrapping(float **array);
MIRVO_API void mirvoFree2DArrayDoubleWrapping(double **array);
MIRVO_API void mirvoFree3DArrayWrapping(void ***array);
MIRVO_API void mirvoFree3DArrayFloatWrapping(float ***array);
MIRVO_API void mirvoFree3DArrayDoubleWrapping(double ***array);
MIRVO_API void mirvoFree4DArrayDoubleWrapping(double ****array);

MIRVO_END_DECLS

#endif
