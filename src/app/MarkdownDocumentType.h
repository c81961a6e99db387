#pragma once

#include "text/MarkdownDocument.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace kestrune {

// The Markdown engine sits below the user interface and links no QML: its document is made
// creatable from the views here, under its own name.
struct MarkdownDocumentType {
    Q_GADGET
    QML_FOREIGN(kestrune::MarkdownDocument)
    QML_NAMED_ELEMENT(MarkdownDocument)
};

} // namespace kestrune
