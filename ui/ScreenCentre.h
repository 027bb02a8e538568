#pragma once
// Windows of this program open centred on the screen they will show on, not over their owner.

class QWidget;

void centreOnScreen(QWidget &window);
