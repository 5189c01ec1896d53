/*
 * Gives each thread its own expectState, starting from {0, 0}, at a fixed thread-pointer offset.
 */
#include "Kiv/Expect.h"

namespace Kiv {

thread_local ExpectState expectState __attribute__((tls_model("initial-exec"))) = {0, 0};

}  // namespace Kiv
