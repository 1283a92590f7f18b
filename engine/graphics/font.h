// Font module: its open and close only; fonts, the brush and the built-in
// line font come with the 2D toolkit's fonts.
#pragma once

// Opens the font module for a reference screen of `workWidth` x
// `workHeight`: the shared-name table.
void Font_Open(float workWidth, float workHeight);
// Releases the name table.
void Font_Close();
