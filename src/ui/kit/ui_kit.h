#pragma once
// Readies a QML engine for the views: the module import path of the bundled view modules and the
// symbol image provider. Every engine that loads a view calls it once.

class QQmlEngine;

namespace kh {

void installViewKit(QQmlEngine& engine);

}  // namespace kh
