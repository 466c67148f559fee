// The translation unit that carries the libraries' precompiled headers (base/precompiled.h).
