#pragma once
// One focused application and text field that the test controls.

#include "platform/accessibility.h"

namespace kh {

class FakeAccessibility final : public Accessibility {
public:
    bool trusted = true;
    bool trustAfterRequest = true;
    int trustRequests = 0;
    std::optional<FocusedApplication> app;
    std::optional<AccessibleElement> element;  // the focused text field, if any
    std::string fieldValue;
    TextRange selection;
    bool writable = true;

    bool isTrusted() const override { return trusted; }
    bool requestTrust() override {
        ++trustRequests;
        trusted = trusted || trustAfterRequest;
        return trusted;
    }
    std::optional<FocusedApplication> focusedApplication() override { return trusted ? app : std::nullopt; }
    std::optional<AccessibleElement> focusedElement() override { return trusted ? element : std::nullopt; }
    std::optional<std::string> value(const AccessibleElement& e) override {
        if (!isFocused(e)) return std::nullopt;
        return fieldValue;
    }
    bool setValue(const AccessibleElement& e, const std::string& utf8) override {
        if (!isFocused(e) || !writable) return false;
        fieldValue = utf8;
        return true;
    }
    std::optional<TextRange> selectedRange(const AccessibleElement& e) override {
        if (!isFocused(e)) return std::nullopt;
        return selection;
    }
    bool setSelectedRange(const AccessibleElement& e, TextRange range) override {
        if (!isFocused(e)) return false;
        selection = range;
        return true;
    }

private:
    bool isFocused(const AccessibleElement& e) const {
        return trusted && element && element->handle == e.handle;
    }
};

}  // namespace kh
