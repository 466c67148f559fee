/*
 * Gives a controller in-memory panels in place of real windows. The factory keeps a shared pointer
 * to the latest panel of each kind, so a test can read what the controller did to it and set what
 * it will answer. Text replaced through the fake editor changes its own string first and is then
 * passed to the OverlayState it was built with; that state is held by reference and must outlive
 * the editor.
 */
#pragma once
// Recording doubles of the overlay's panels for controller tests.

#include "ui/overlay/overlay_panel.h"
#include "ui/overlay/overlay_state.h"

#include <memory>
#include <optional>

namespace kh::test {

class FakeTextEditor final : public OverlayTextEditor {
public:
    explicit FakeTextEditor(OverlayState& state) : state_(state) {}
    QString content;
    EditorRange selected;
    int cursor = -1;
    int focusCount = 0;
    // When false, replace() returns false before it touches content or the state, which lets a
    // test play a field that refuses an edit.
    bool accepts = true;

    QString text() const override { return content; }
    EditorRange selection() const override { return selected; }
    bool replace(EditorRange range, const QString& text) override {
        if (!accepts) return false;
        content.replace(range.location, range.length, text);
        state_.editText(content);  // as the view's change notification does
        return true;
    }
    void setCursorPosition(int position) override { cursor = position; }
    void focus() override { ++focusCount; }

private:
    OverlayState& state_;
};

class FakePanel final : public OverlayPanel {
public:
    // fittingSize() returns this whatever its argument, so a test chooses the size the panel asks
    // for.
    QSizeF fitting{200, 50};
    QRect rect{0, 0, 170, 40};
    PanelLevel level = PanelLevel::floating;
    bool ignoresMouse = false;
    bool visible = false;
    bool isKey = false;
    int orderFronts = 0;
    int orderOuts = 0;
    int frameSets = 0;
    std::unique_ptr<FakeTextEditor> editor;

    QSizeF fittingSize(bool) override { return fitting; }
    QRect frame() const override { return rect; }
    void setFrame(const QRect& frame) override {
        rect = frame;
        ++frameSets;
    }
    void setLevel(PanelLevel value) override { level = value; }
    void setIgnoresMouse(bool value) override { ignoresMouse = value; }
    void orderFront(bool makeKey) override {
        visible = true;
        isKey = makeKey;
        ++orderFronts;
    }
    void orderOut() override {
        visible = false;
        isKey = false;
        ++orderOuts;
    }
    bool isVisible() const override { return visible; }
    // Null unless the factory gave the panel a field: capsule panels get none, and editor panels
    // get none when editorHasTextField is false.
    OverlayTextEditor* textEditor() override { return editor.get(); }
};

class FakePanelFactory final : public OverlayPanelFactory {
public:
    std::optional<QRect> area = QRect(0, 0, 1280, 800);
    bool editorHasTextField = true;
    std::shared_ptr<FakePanel> capsule;
    std::shared_ptr<FakePanel> editorPanel;
    int capsulesMade = 0;
    int editorsMade = 0;

    // A second call replaces the pointer held here, so a test that keeps the old panel needs its
    // own copy.
    std::shared_ptr<OverlayPanel> makeCapsulePanel(OverlayState&) override {
        ++capsulesMade;
        capsule = std::make_shared<FakePanel>();
        return capsule;
    }
    std::shared_ptr<OverlayPanel> makeEditorPanel(OverlayState& state) override {
        ++editorsMade;
        editorPanel = std::make_shared<FakePanel>();
        if (editorHasTextField) editorPanel->editor = std::make_unique<FakeTextEditor>(state);
        return editorPanel;
    }
    std::optional<QRect> availableArea() override { return area; }
};

}  // namespace kh::test
