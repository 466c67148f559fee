#pragma once
// How a view library that makes its own windows readies their engine: with the preparation the
// composition root handed it (`installViewKit`: import path, module plugins, symbols), or, without
// one (a test of the library alone), with the view modules' import path only.

#include <functional>

class QQmlEngine;

namespace kh {

using EnginePreparation = std::function<void(QQmlEngine&)>;

void prepareViewEngine(QQmlEngine& engine, const EnginePreparation& prepare);

}  // namespace kh
