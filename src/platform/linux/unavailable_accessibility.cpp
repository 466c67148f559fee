// Accessibility on Linux: no adapter yet. Never trusted and finds no focused element, so callers
// take their fallbacks.

#include "platform/accessibility.h"

namespace kh {
namespace {

class UnavailableAccessibility final : public Accessibility {
public:
    bool isTrusted() const override { return false; }
    bool requestTrust() override { return false; }
    std::optional<FocusedApplication> focusedApplication() override { return std::nullopt; }
    std::optional<AccessibleElement> focusedElement() override { return std::nullopt; }
    std::optional<std::string> value(const AccessibleElement&) override { return std::nullopt; }
    bool setValue(const AccessibleElement&, const std::string&) override { return false; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override { return std::nullopt; }
    bool setSelectedRange(const AccessibleElement&, TextRange) override { return false; }
};

}  // namespace

std::unique_ptr<Accessibility> makeAccessibility() {
    return std::make_unique<UnavailableAccessibility>();
}

}  // namespace kh
