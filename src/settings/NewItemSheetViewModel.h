#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace kestrune {

// The state of the small create form shown over a settings pane: three fields, the live name
// checks and the create step. The caller gives the texts, the names in use, the create callback
// and, optionally, a check that tells which file a name would take. Every presentation starts
// empty (reset()). Main thread.
class NewItemSheetViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the pane that presents it")
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString namePlaceholder READ namePlaceholder NOTIFY textsChanged)
    Q_PROPERTY(QString descriptionPlaceholder READ descriptionPlaceholder NOTIFY textsChanged)
    Q_PROPERTY(QString bodyPlaceholder READ bodyPlaceholder NOTIFY textsChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY fieldsChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY fieldsChanged)
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY fieldsChanged)
    Q_PROPERTY(bool isDuplicateName READ isDuplicateName NOTIFY fieldsChanged)
    // The live reason the name cannot be used (besides a duplicate); empty when none.
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY fieldsChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY fieldsChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

public:
    using CreateCallback = std::function<bool(const QString &name, const QString &description, const QString &body)>;
    // The file a name would be stored in when that file exists already; nothing otherwise.
    using TakenFileCheck = std::function<std::optional<QString>(const QString &name)>;

    static constexpr auto duplicateWarning = "A skill with this name already exists.";
    static constexpr auto noLetterOrDigit = "The name needs a letter or digit.";
    static constexpr auto nameRequired = "Name is required.";
    static constexpr auto createFailed = "Could not create skill. Check the skills folder is accessible.";

    explicit NewItemSheetViewModel(QObject *parent = nullptr);

    void setTexts(const QString &title, const QString &namePlaceholder, const QString &descriptionPlaceholder,
        const QString &bodyPlaceholder);
    void setCreate(CreateCallback create) { m_create = std::move(create); }
    void setTakenFileCheck(TakenFileCheck check) { m_takenFile = std::move(check); }

    // A fresh presentation: empty fields, no error, these names in use.
    void reset(const QStringList &existingNames);

    QString title() const { return m_title; }
    QString namePlaceholder() const { return m_namePlaceholder; }
    QString descriptionPlaceholder() const { return m_descriptionPlaceholder; }
    QString bodyPlaceholder() const { return m_bodyPlaceholder; }
    QStringList existingNames() const { return m_existingNames; }
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &description);
    QString instructions() const { return m_instructions; }
    void setInstructions(const QString &instructions);
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }

    // The trimmed name equals a name in use, ignoring letter case in the user's locale.
    bool isDuplicateName() const;
    QString nameProblem() const;
    bool canCreate() const;

    // "Create": true when the item was made and the sheet should close.
    Q_INVOKABLE bool create();

    static bool hasLetterOrDigit(const QString &text);

Q_SIGNALS:
    void textsChanged();
    void fieldsChanged();
    void errorMessageChanged();
    // A successful create asks the presenter to close the sheet.
    void finished();

private:
    void setError(const QString &message);

    QString m_title, m_namePlaceholder, m_descriptionPlaceholder, m_bodyPlaceholder;
    QStringList m_existingNames;
    QString m_name, m_description, m_instructions;
    std::optional<QString> m_errorMessage;
    CreateCallback m_create;
    TakenFileCheck m_takenFile;
};

} // namespace kestrune
