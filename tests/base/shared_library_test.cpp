// Loading a real system library and one that is not there.
#include "base/shared_library.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kh {
namespace {

TEST(SharedLibrary, ResolvesFunctionsOfARealLibraryAndExplainsAFailure) {
    const SharedLibraryLoad libm = openSharedLibrary("libm.so.6");
    ASSERT_NE(libm.handle, nullptr) << libm.error;
    using Cos = double (*)(double);
    const auto cosine = reinterpret_cast<Cos>(sharedLibrarySymbol(libm.handle, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(sharedLibrarySymbol(libm.handle, "kh_no_such_function"), nullptr);
    // The handle is released after the last use of `cosine`, which points into the library and
    // must not be called once it is closed.
    closeSharedLibrary(libm.handle);

    test::TempDir dir;
    std::ofstream(dir.path() / "fake.so") << "not a library";
    // Two ways to fail: no such file, and a file that exists but is no library. Both must leave
    // the handle null and name the file in the error.
    for (const auto& path : {dir.path() / "missing.so", dir.path() / "fake.so"}) {
        const SharedLibraryLoad bad = openSharedLibrary(path);
        EXPECT_EQ(bad.handle, nullptr);
        EXPECT_NE(bad.error.find(path.filename().string()), std::string::npos) << bad.error;
    }
    closeSharedLibrary(nullptr);  // ignored
}

}  // namespace
}  // namespace kh
