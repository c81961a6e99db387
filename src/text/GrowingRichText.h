#pragma once

#include <QString>
#include <QStringView>

namespace kestrune {

// The rich text of a paragraph that grows line by line, drawn in pieces: lines whose markers can
// no longer pair with later text are drawn once and kept; only the lines after them are drawn
// again per change. A run of lines left waiting for a closing marker is kept once it passes
// kMaxWaiting characters, so a stray "[" or "**" at the start cannot make every change redraw
// the whole paragraph; a marker pair further apart than that is drawn plain while it streams.
class GrowingRichText {
public:
    static constexpr qsizetype kMaxWaiting = 16 * 1024;

    // `text`: complete lines joined by one space, then (after `committed` characters) a space
    // and the unfinished line, if any. Text given after a reset() starts a new paragraph.
    const QString &render(QStringView text, qsizetype committed);
    void reset();

private:
    QString m_out; // the opening, the kept pieces, then the rest as last drawn
    qsizetype m_keptLength = 0; // of m_out: the opening and the kept pieces
    qsizetype m_from = 0; // of the text: where the lines not yet kept begin
    qsizetype m_tried = 0; // of the text: the committed length last looked at
    qsizetype m_drawnSize = -1; // of the text: its size when m_out was last finished
};

} // namespace kestrune
