#pragma once
// For the small windows and hosts a test or bench drives through standard input: each line the
// driver writes is handed over without its line feed, on the main thread; `ended` runs once the
// driver closed its end. Header only, so a program needs nothing but Qt to use it.

#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace kh::test {

inline void readStdinLines(QObject* parent, std::function<void(const std::string&)> line,
                           std::function<void()> ended = {}) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, parent);
    auto pending = std::make_shared<std::string>();
    QObject::connect(input, &QSocketNotifier::activated, input, [input, pending, line, ended] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input->setEnabled(false);
            if (ended) ended();
            return;
        }
        pending->append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending->find('\n')) != std::string::npos;) {
            const std::string text = pending->substr(0, end);
            pending->erase(0, end + 1);
            line(text);
        }
    });
}

}  // namespace kh::test
