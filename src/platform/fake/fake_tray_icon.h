#pragma once
// In-process tray item: records what the system shows and lets tests pick menu entries.

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/tray_icon.h"

namespace kh {

class FakeTrayIcon final : public TrayIcon {
public:
    bool isAvailable = true;  // what available() answers
    std::string iconName;
    std::string toolTip;
    std::vector<TrayMenuEntry> entries;
    int showCount = 0;

    bool available() const override { return isAvailable; }
    void setIcon(const std::string& name) override { iconName = name; }
    void setToolTip(const std::string& text) override { toolTip = text; }
    void setMenu(std::vector<TrayMenuEntry> newEntries) override { entries = std::move(newEntries); }

    // Like the real item: onFirstShown runs once, on the next event-loop turn.
    void show(std::function<void()> onFirstShown) override {
        ++showCount;
        if (firstShownQueued_ || !onFirstShown) return;
        firstShownQueued_ = true;
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(onFirstShown), Qt::QueuedConnection);
        else
            onFirstShown();
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.kind == TrayMenuEntry::Kind::separator ? "-" : e.title);
        return out;
    }
    const TrayMenuEntry* entry(const std::string& title) const {
        for (const auto& e : entries)
            if (e.kind == TrayMenuEntry::Kind::action && e.title == title) return &e;
        return nullptr;
    }
    // Picks the entry with this title; false when there is none or it is disabled.
    bool trigger(const std::string& title) {
        const TrayMenuEntry* e = entry(title);
        if (!e || !e->enabled) return false;
        if (e->onTriggered) {
            auto fn = e->onTriggered;  // the handler may replace the menu
            fn();
        }
        return true;
    }

private:
    bool firstShownQueued_ = false;
};

}  // namespace kh
