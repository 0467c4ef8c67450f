// The overwrite's progress line, redrawn in place.
#pragma once

// Draws "Progress : N%" and a bar of 25 cells, one "=" per full 4 %.
void ProgressBar(int percent);
