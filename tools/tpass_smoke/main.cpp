// kh-tpass-smoke: the self-test of the two local recognisers (see asr/local/tpass_smoke.h).
// Runs when KLH_TPASS_SMOKE is present in the environment; otherwise does nothing.

#include "asr/local/tpass_smoke.h"

#include <cstdlib>
#include <iostream>

int main() {
    if (!std::getenv("KLH_TPASS_SMOKE")) return 0;
    return kh::runTpassSmoke(kh::processEnv, std::cerr);
}
