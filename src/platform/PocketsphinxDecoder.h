#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <optional>

struct ps_decoder_s;
struct cmd_ln_s;

namespace kestrune {

// The pocketsphinx decoder, used from one thread at a time: load a model once (about a second
// and tens of megabytes), then decode utterances one after another.
class PocketsphinxDecoder {
public:
    struct Model {
        QString acousticModel;
        QString languageModel;
        QString dictionary;
    };

    static QString defaultModelFolder();
    // The model for the locale: the US English model for English and the C/POSIX locale, when
    // it is installed; nothing otherwise.
    static std::optional<Model> modelFor(const QLocale &locale, const QString &folder = defaultModelFolder());
    // How many models this process has loaded.
    static int loadCount();

    PocketsphinxDecoder() = default;
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder &) = delete;
    PocketsphinxDecoder &operator=(const PocketsphinxDecoder &) = delete;

    bool load(const Model &model);
    bool isLoaded() const { return m_decoder != nullptr; }

    bool begin();
    // Signed 16-bit samples at 16 kHz; a stray odd byte waits for the next call.
    bool process(const QByteArray &samples);
    // The best transcription so far; empty when nothing is recognised yet.
    QString hypothesis() const;
    // Ends the utterance and returns its final transcription; empty when no speech was heard.
    QString end();
    void cancel();
    bool inUtterance() const { return m_inUtterance; }

private:
    ps_decoder_s *m_decoder = nullptr;
    cmd_ln_s *m_config = nullptr;
    bool m_inUtterance = false;
    QByteArray m_oddByte;
};

} // namespace kestrune
