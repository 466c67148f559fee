#pragma once
// The one signal that the interface language changed. Every view model whose properties hold
// looked-up texts re-announces those properties on it, so a language switch refreshes every open
// view at once. AppLanguageSettings emits it after storing a new choice. Main thread only.

#include <QObject>

namespace kh {

class LanguageChange : public QObject {
    Q_OBJECT
public:
    static LanguageChange& instance();

signals:
    void changed();

private:
    LanguageChange() = default;
};

}  // namespace kh
