// The CLIPBOARD selection and the primary selection through QClipboard. A snapshot copies every
// MIME format's bytes. QClipboard belongs to the GUI thread: call these from the main thread (the
// keyboard simulator hops there from its clipboard queue).

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include "platform/clipboard.h"

namespace kh {
namespace {

// Reads and writes the two selections through one set of static helpers that take the QClipboard
// mode. Every access goes through board(), which is null without a GUI application; calls then
// give empty results or do nothing. The primary methods also test hasPrimary(), so on a platform
// without that selection they behave as if it were empty. The change counters are driven by Qt's
// signal, so they move only while the event loop delivers changes, and this object's own writes
// can count too.
class QtClipboard final : public Clipboard {
public:
    QtClipboard() {
        if (auto* cb = board()) {
            QObject::connect(cb, &QClipboard::changed, &context_, [this](QClipboard::Mode mode) {
                if (mode == QClipboard::Clipboard) ++changes_;
                if (mode == QClipboard::Selection) ++primaryChanges_;
            });
        }
    }

    bool available() const override { return board() != nullptr; }

    ClipboardSnapshot snapshot() const override { return snapshotOf(QClipboard::Clipboard); }
    void restore(const ClipboardSnapshot& snapshot) override { restoreTo(QClipboard::Clipboard, snapshot); }
    bool setText(const std::string& utf8) override { return setTextOf(QClipboard::Clipboard, utf8); }
    std::optional<std::string> text() const override { return textOf(QClipboard::Clipboard); }
    std::uint64_t changeCount() const override { return changes_; }

    ClipboardSnapshot primarySnapshot() const override {
        return hasPrimary() ? snapshotOf(QClipboard::Selection) : ClipboardSnapshot{};
    }
    void restorePrimary(const ClipboardSnapshot& snapshot) override {
        if (hasPrimary()) restoreTo(QClipboard::Selection, snapshot);
    }
    bool setPrimaryText(const std::string& utf8) override {
        return hasPrimary() && setTextOf(QClipboard::Selection, utf8);
    }
    std::optional<std::string> primaryText() const override {
        return hasPrimary() ? textOf(QClipboard::Selection) : std::nullopt;
    }
    std::uint64_t primaryChangeCount() const override { return primaryChanges_; }

private:
    // The cast also fails for a plain QCoreApplication, so a console program never reaches
    // QGuiApplication::clipboard().
    static QClipboard* board() {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                            : nullptr;
    }
    static bool hasPrimary() {
        auto* cb = board();
        return cb && cb->supportsSelection();
    }

    static ClipboardSnapshot snapshotOf(QClipboard::Mode mode) {
        ClipboardSnapshot snap;
        auto* cb = board();
        if (!cb) return snap;
        // The data belongs to the clipboard and may vanish at its next change, so the bytes are
        // copied out right away and the pointer is not kept.
        const QMimeData* data = cb->mimeData(mode);
        if (!data) return snap;
        for (const QString& format : data->formats()) {
            const QByteArray bytes = data->data(format);
            // The explicit length keeps zero bytes inside binary formats such as images.
            snap.items.emplace_back(format.toStdString(), std::string(bytes.constData(), bytes.size()));
        }
        return snap;
    }

    static void restoreTo(QClipboard::Mode mode, const ClipboardSnapshot& snapshot) {
        auto* cb = board();
        if (!cb) return;
        // Restoring a snapshot of an empty clipboard empties it again, instead of leaving the text
        // that was put there in between.
        if (snapshot.empty()) {
            cb->clear(mode);
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : snapshot.items) {
            data->setData(QString::fromStdString(format),
                          QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
        cb->setMimeData(data, mode);  // the clipboard takes ownership
    }

    static bool setTextOf(QClipboard::Mode mode, const std::string& utf8) {
        auto* cb = board();
        if (!cb) return false;
        const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        cb->setText(text, mode);
        // Setting gives no result, so the text is read back; true means the selection now holds
        // exactly this text.
        return cb->text(mode) == text;
    }

    static std::optional<std::string> textOf(QClipboard::Mode mode) {
        auto* cb = board();
        if (!cb) return std::nullopt;
        const QMimeData* data = cb->mimeData(mode);
        // No text gives nullopt, which differs from text that is present but empty.
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }

    QObject context_;
    std::uint64_t changes_ = 0, primaryChanges_ = 0;
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() {
    return std::make_unique<QtClipboard>();
}

}  // namespace kh
