// The CLIPBOARD selection through QClipboard. A snapshot copies every MIME format's bytes.
// QClipboard belongs to the GUI thread: call these from the main thread (the keyboard
// simulator hops there from its clipboard queue).

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include "platform/clipboard.h"

namespace kh {
namespace {

class QtClipboard final : public Clipboard {
public:
    QtClipboard() {
        if (auto* cb = board()) {
            QObject::connect(cb, &QClipboard::dataChanged, &context_, [this] { ++changes_; });
        }
    }

    bool available() const override { return board() != nullptr; }

    ClipboardSnapshot snapshot() const override {
        ClipboardSnapshot snap;
        auto* cb = board();
        if (!cb) return snap;
        const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
        if (!data) return snap;
        for (const QString& format : data->formats()) {
            const QByteArray bytes = data->data(format);
            snap.items.emplace_back(format.toStdString(), std::string(bytes.constData(), bytes.size()));
        }
        return snap;
    }

    void restore(const ClipboardSnapshot& snapshot) override {
        auto* cb = board();
        if (!cb) return;
        if (snapshot.empty()) {
            cb->clear(QClipboard::Clipboard);
            return;
        }
        auto* data = new QMimeData;
        for (const auto& [format, bytes] : snapshot.items) {
            data->setData(QString::fromStdString(format),
                          QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        }
        cb->setMimeData(data, QClipboard::Clipboard);  // the clipboard takes ownership
    }

    bool setText(const std::string& utf8) override {
        auto* cb = board();
        if (!cb) return false;
        const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        cb->setText(text, QClipboard::Clipboard);
        return cb->text(QClipboard::Clipboard) == text;
    }

    std::optional<std::string> text() const override {
        auto* cb = board();
        if (!cb) return std::nullopt;
        const QMimeData* data = cb->mimeData(QClipboard::Clipboard);
        if (!data || !data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }

    std::uint64_t changeCount() const override { return changes_; }

private:
    static QClipboard* board() {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                            : nullptr;
    }
    QObject context_;
    std::uint64_t changes_ = 0;
};

}  // namespace

std::unique_ptr<Clipboard> makeClipboard() {
    return std::make_unique<QtClipboard>();
}

}  // namespace kh
