#include "text/GrowingRichText.h"

#include "text/InlineMarkdown.h"

namespace kestrune {

void GrowingRichText::reset()
{
    m_out.clear();
    m_keptLength = 0;
    m_from = 0;
    m_tried = 0;
    m_drawnSize = -1;
}

const QString &GrowingRichText::render(QStringView text, qsizetype committed)
{
    if (m_keptLength == 0) {
        m_out = InlineMarkdown::richTextOpening();
        m_keptLength = m_out.size();
    }
    // The text only grows between resets: the same size and committed length is the same text.
    if (text.size() == m_drawnSize && committed == m_tried)
        return m_out;
    if (committed > m_tried) {
        m_tried = committed;
        const QStringView waiting = text.sliced(m_from, committed - m_from);
        if (InlineMarkdown::isSettled(waiting) || waiting.size() > kMaxWaiting) {
            m_out.truncate(m_keptLength);
            if (m_from > 0)
                m_out += u' ';
            InlineMarkdown::appendRichBody(waiting, m_out);
            m_keptLength = m_out.size();
            m_from = committed + 1; // past the space that joins the next line
        }
    }
    m_out.truncate(m_keptLength);
    if (m_from < text.size()) {
        if (m_from > 0)
            m_out += u' ';
        InlineMarkdown::appendRichBody(text.sliced(m_from), m_out);
    }
    m_out += InlineMarkdown::richTextClosing();
    m_drawnSize = text.size();
    return m_out;
}

} // namespace kestrune
