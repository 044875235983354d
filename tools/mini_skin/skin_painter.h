// Draws every picture of the installer's skin (backgrounds, buttons, icons, the shadow) with
// cairo and pango, so the artwork is reproducible from source: `mini_skin paint ui/skin`.
// Command-line tool only; main thread.
#pragma once

#include <string>

// Writes all pictures as PNG files into `folder`. False (with a message on stderr) when a file
// cannot be written.
bool PaintSkinPictures(const std::string& folder);
