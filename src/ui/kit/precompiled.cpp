// The translation unit that carries the views' precompiled headers (ui/kit/precompiled.h).
