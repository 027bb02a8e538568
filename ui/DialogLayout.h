#pragma once
// Placing the dialogs' controls: a control laid out for one font grows to the text it shows
// in the font it has here. (Windows are centred by WindowLook::placeCentred.)

class QWidget;

// Widens `control` to the width its text needs, no further right than `right`; a label that
// wraps its text also grows in height to hold every line. Left, top and the height given are
// kept otherwise.
void fitToText(QWidget &control, int right);
