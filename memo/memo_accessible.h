#pragma once
// The memo for assistive technology: its text as a read-only, multi-line text field.
//
// Nothing costs more than the text it concerns. No query copies the whole memo (the field's
// value is the text in view); words and sentences are looked for near the offset asked about,
// not across a whole line; an event about an appended line carries at most
// kAccessibleEventChars of it; offsets are clamped into int, whatever the memo holds.
#include <QAccessible>
#include <QString>
#include <utility>

#include "memo/memo_lines.h"

// Characters of an appended (or removed) text that its event carries at most.
inline constexpr qsizetype kAccessibleEventChars = 4096;
// Words and sentences are looked for within this many characters either side of an offset.
inline constexpr qsizetype kBoundaryWindow = 1024;

// An offset as the accessibility interfaces take it: clamped into [0, INT_MAX].
int AccessibleOffset(qint64 offset);

// The text that the insert event for the newest line carries: its line break (unless it is
// the only line) and at most kAccessibleEventChars of the line.
QString AppendedLineEventText(const MemoLines& lines);

// The piece of text of the given kind that contains an offset, as offsets [start, end).
std::pair<qint64, qint64> AccessibleRangeAt(const MemoLines& lines, qint64 offset,
                                            QAccessible::TextBoundaryType type);

// Registers the memo's accessible interface with Qt (once; later calls do nothing).
void InstallMemoAccessibility();
