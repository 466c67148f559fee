#pragma once
// The one fallback toast shown at a time over the main window: a new toast replaces the current
// one at once and hides itself 2.5 s later unless a newer toast or the close button came first.
// Main thread only.

#include <QColor>
#include <QObject>

#include <optional>
#include <string>

#include "base/clock.h"
#include "routing/routing_types.h"

namespace kh {

struct FallbackToast {
    std::string id;  // a fresh UUID per toast
    std::string message;
    bool isTerminal = false;
    std::string systemImage;  // icon name: "xmark.octagon.fill" or "exclamationmark.triangle.fill"
    QColor iconTint;
    bool operator==(const FallbackToast&) const = default;
};

class FallbackToastCenter : public QObject {
    Q_OBJECT
public:
    static constexpr Millis kShowFor{2500};

    explicit FallbackToastCenter(Clock& clock = Clock::instance(), QObject* parent = nullptr);
    ~FallbackToastCenter() override;

    // The toast of a refusal: its localised text, red octagon for the reasons that end the
    // selection (sessionEnded, codexNotWrapped), orange triangle for the others.
    static FallbackToast toastFor(const FallbackReason& reason);

    void show(const FallbackReason& reason);
    void show(FallbackToast toast);
    // The close button.
    void dismiss();
    const std::optional<FallbackToast>& current() const { return current_; }

signals:
    void currentChanged();

private:
    Clock& clock_;
    std::optional<FallbackToast> current_;
    std::optional<TimerId> dismissTimer_;
};

}  // namespace kh
