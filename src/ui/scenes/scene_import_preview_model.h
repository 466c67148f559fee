#pragma once
// The import preview sheet over a picked file that decoded and validated: the bytes kept as read
// (they, not the decoded document, are imported on confirmation) and the rows to list.

#include "ui/scenes/scene_import_preview.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

namespace kh {

class SceneImportPreviewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(bool canConfirm READ canConfirm CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    SceneImportPreviewModel(std::string bytes, std::vector<SceneImportPreviewRow> rows,
                            QObject* parent = nullptr);

    QString summary() const;
    QVariantList rows() const;
    bool canConfirm() const { return !rows_.empty(); }
    QVariantMap texts() const;
    const std::string& bytes() const { return bytes_; }
    const std::vector<SceneImportPreviewRow>& previewRows() const { return rows_; }

    Q_INVOKABLE void confirm() { emit confirmed(); }
    Q_INVOKABLE void cancel() { emit cancelled(); }

signals:
    void confirmed();
    void cancelled();

private:
    std::string bytes_;
    std::vector<SceneImportPreviewRow> rows_;
};

}  // namespace kh
