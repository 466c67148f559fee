#pragma once
// Runs every test of the program with a QApplication alive for the whole run (Qt timers, sockets,
// coroutines and widgets need it). The callers' mains set up the HOME and the display around it.

#include <gtest/gtest.h>
#include <QApplication>

namespace kh::test {

inline int runAllTestsWithApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace kh::test
