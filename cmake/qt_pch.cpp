// The translation unit that Qt's precompiled header is built with.
