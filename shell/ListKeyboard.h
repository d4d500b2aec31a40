// The keyboard in the lists whose rows carry a check box or a radio button
// (the file list, the disk lists, the traces lists).
#pragma once

class QTreeWidget;

// Lets the keyboard work `tree`, whose rows carry their button as the item
// widget of `column`: the list takes the focus (Tab), the arrow keys move
// its current row (shown selected), and Space presses the current row's
// button as a click does. The row buttons take no focus themselves, so Tab
// does not walk through every row of a long list.
void EnableKeyboardRows(QTreeWidget* tree, int column);
