// The application core's readers return the components' Result: a value or
// one line of error text. The readers never throw and never exit, so a fuzzer
// or a test can drive them with arbitrary bytes.
#ifndef MIRVO_APP_RESULT_H
#define MIRVO_APP_RESULT_H

#include "common/result.h"

namespace mirvo::app {

using mirvo::Done;
using mirvo::Error;
using mirvo::Result;
using mirvo::Status;
using mirvo::success;

} // namespace mirvo::app

#endif
