#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrune {

// One block of an answer: a flat value, no nesting. Only the fields of its kind are set.
struct MarkdownBlock {
    enum class Kind { H1, H2, H3, Bullet, Numbered, CodeBlock, Table, Image, Paragraph, Rule };

    Kind kind = Kind::Paragraph;
    QString text; // headings, items, paragraphs; the code of a code block
    qint64 number = 0; // numbered items
    int indent = 0; // list items: leading spaces / 2
    QStringList headers; // tables
    QList<QStringList> rows; // tables; a row keeps its own number of cells
    QString alt; // images
    QString url; // images

    bool operator==(const MarkdownBlock &) const = default;
};

} // namespace kestrune
