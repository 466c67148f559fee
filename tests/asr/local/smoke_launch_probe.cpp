// A stand-in for the application's start: runs the self-test launcher, then says it started.

#include "asr/local/tpass_smoke.h"

#include <iostream>

int main() {
    kh::runTpassSmokeIfRequested();
    std::cout << "application starts" << std::endl;
    return 0;
}
