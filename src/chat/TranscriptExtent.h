#pragma once

#include "chat/TranscriptModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The transcript's rows by a rough height each, worked out from their text rather than from the
// rows built, so that the scroll bar maps its place to the same row whichever rows the list has
// built: the list's own estimate of its length changes as tall rows are made, and a bar that
// followed it swung the view back and forth while dragged, building the same tables and code
// again at every step. Distances run down from the conversation's top (the oldest row), in
// pixels of a usual window. Main thread.
class TranscriptExtent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrune::TranscriptModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(double total READ total NOTIFY changed)

public:
    explicit TranscriptExtent(QObject *parent = nullptr);

    TranscriptModel *model() const { return m_model; }
    void setModel(TranscriptModel *model);

    double total() const;
    // The distance from the conversation's top to the top of list row `row`, and its height.
    Q_INVOKABLE double above(int row) const;
    Q_INVOKABLE double height(int row) const;
    // The list row at `distance` from the top (the nearest at either end); -1 with no rows.
    Q_INVOKABLE int rowAt(double distance) const;

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void invalidate();
    void measure() const;
    // The reply's rows, first in the list; each takes kShortRow.
    int replyRows() const;

    QPointer<TranscriptModel> m_model;
    // The stored rows' heights, measured again only when they change, not as the reply's rows
    // come and go: from the oldest row, with the distance from the top to each.
    mutable bool m_measured = false;
    mutable QList<double> m_storedHeights;
    mutable QList<double> m_storedAbove;
    mutable double m_storedTotal = 0;
};

} // namespace kestrune
