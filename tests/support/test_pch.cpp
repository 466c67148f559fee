// The translation unit that carries the precompiled test headers (tests/support/test_pch.h).
