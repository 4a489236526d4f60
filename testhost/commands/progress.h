// Progress of a command's long steps, for a person at a terminal: one line
// on stderr ("reading photo.png ...", "rendering [=====     ] 52%"), redrawn
// as the step advances and erased when it ends. When stderr is not a terminal nothing is written at
// all, so that pipes, logs and the tests see only the command's own output.
#pragma once

namespace testhost {

// Begins the step called `label` ("writing ostrel-render.png"), ending the
// one before, and shows its label until it reports how far it is.
void beginProgress(const char *label);

// `done` of `total` units of the current step. Of the shape the renderer and
// the sheet call back; the line is redrawn only when its percentage changes.
void showProgress(int done, int total);

// Ends the current step and erases its line.
void endProgress();

}  // namespace testhost
