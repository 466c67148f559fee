#pragma once
// Web addresses spelled out (the tag entry is declared in taggers.h): "w w w 点", a name of
// ASCII letters, " 点 " and an ending -> www.example.com. The configuration is not read.
