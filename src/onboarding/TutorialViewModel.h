#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kestrune {

// The five-page feature tour. The page lives in the setting `tutorialCurrentStep`, so a tour
// closed half-way reopens where it was; the buttons follow the stored number as it stands,
// even one outside the pages. Finishing stores 0, sets `tutorialCompleted` and posts
// `tutorialComplete`. Main thread.
class TutorialViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(int totalSteps READ totalSteps CONSTANT)
    Q_PROPERTY(int pageIndex READ pageIndex NOTIFY currentStepChanged)
    Q_PROPERTY(int highlightedCapsule READ highlightedCapsule NOTIFY currentStepChanged)
    Q_PROPERTY(QString stepIndicatorLabel READ stepIndicatorLabel NOTIFY currentStepChanged)
    Q_PROPERTY(bool backVisible READ backVisible NOTIFY currentStepChanged)
    Q_PROPERTY(bool skipVisible READ skipVisible NOTIFY currentStepChanged)
    Q_PROPERTY(bool nextVisible READ nextVisible NOTIFY currentStepChanged)
    Q_PROPERTY(bool startVisible READ startVisible NOTIFY currentStepChanged)

public:
    explicit TutorialViewModel(int totalSteps = 5, QObject *parent = nullptr);

    // The stored step as it stands (0 when absent).
    int currentStep() const;
    int totalSteps() const { return m_totalSteps; }
    // The page shown: the welcome page for a step outside the pages.
    int pageIndex() const;
    // The wide capsule; -1 when the step is outside the pages.
    int highlightedCapsule() const;
    QString stepIndicatorLabel() const;
    bool backVisible() const { return currentStep() >= 1; }
    bool skipVisible() const { return currentStep() < m_totalSteps - 1; }
    bool nextVisible() const { return skipVisible(); }
    bool startVisible() const { return !skipVisible(); }

    // Back and Next (and the arrow keys, which act only while their button is shown).
    Q_INVOKABLE void back();
    Q_INVOKABLE void next();
    // "Skip" and "Start Using Kestrune".
    Q_INVOKABLE void finish();

Q_SIGNALS:
    void currentStepChanged();

private:
    int m_totalSteps;
};

} // namespace kestrune
