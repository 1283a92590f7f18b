// Font module: its open and close only; fonts and the brush come with the
// 2D toolkit's fonts.
#pragma once

// Opens the font module for a reference screen of `workWidth` x
// `workHeight`: the shared-name table and the built-in line font's glyphs.
void Font_Open(float workWidth, float workHeight);
// Releases the name table.
void Font_Close();
