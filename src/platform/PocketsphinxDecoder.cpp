/*
 * Turns raw audio into text with the pocketsphinx C library. load() builds the configuration and
 * decoder from the paths modelFor() has checked; after that each utterance runs from begin()
 * through process() to end() or cancel(). m_inUtterance tells whether one is open, and the calls
 * that need one do nothing without it.
 */
#include "platform/PocketsphinxDecoder.h"

#include <QFileInfo>
#include <atomic>
#include <pocketsphinx.h>

namespace kestrune {

namespace {

std::atomic<int> g_loads {0};

} // namespace

QString PocketsphinxDecoder::defaultModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

std::optional<PocketsphinxDecoder::Model> PocketsphinxDecoder::modelFor(const QLocale &locale, const QString &folder)
{
    if (locale.language() != QLocale::English && locale.language() != QLocale::C)
        return std::nullopt;
    Model model {folder + QStringLiteral("/en-us"), folder + QStringLiteral("/en-us.lm.bin"),
        folder + QStringLiteral("/cmudict-en-us.dict")};
    if (!QFileInfo(model.acousticModel).isDir() || !QFileInfo::exists(model.languageModel)
        || !QFileInfo::exists(model.dictionary))
        return std::nullopt;
    return model;
}

int PocketsphinxDecoder::loadCount()
{
    return g_loads.load();
}

PocketsphinxDecoder::~PocketsphinxDecoder()
{
    if (m_decoder)
        ps_free(m_decoder);
    if (m_config)
        cmd_ln_free_r(m_config);
}

bool PocketsphinxDecoder::load(const Model &model)
{
    // A loaded decoder keeps its first model, even when another one is passed.
    if (m_decoder)
        return true;
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    // The library logs every step to stderr by default.
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
        dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!m_config)
        return false;
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        // Clearing the pointer keeps the destructor from freeing the configuration twice and lets
        // load() be tried again.
        cmd_ln_free_r(m_config);
        m_config = nullptr;
        return false;
    }
    ++g_loads;
    return true;
}

bool PocketsphinxDecoder::begin()
{
    if (!m_decoder)
        return false;
    // The library refuses to start an utterance while another is open.
    if (m_inUtterance)
        cancel();
    m_oddByte.clear();
    m_inUtterance = ps_start_utt(m_decoder) >= 0;
    return m_inUtterance;
}

bool PocketsphinxDecoder::process(const QByteArray &samples)
{
    if (!m_inUtterance)
        return false;
    QByteArray bytes = m_oddByte + samples;
    m_oddByte.clear();
    // With 5 bytes, 2 samples are decoded and the fifth byte is kept; 3 more bytes then make 4,
    // again 2 whole samples.
    if (bytes.size() % 2) {
        m_oddByte = bytes.right(1);
        bytes.chop(1);
    }
    if (bytes.isEmpty())
        return true;
    const auto *data = reinterpret_cast<const int16 *>(bytes.constData());
    // The two FALSE flags mean: search while the audio comes in, which gives hypothesis() its
    // partial text, and take this block as only part of the utterance.
    return ps_process_raw(m_decoder, data, size_t(bytes.size() / 2), FALSE, FALSE) >= 0;
}

QString PocketsphinxDecoder::hypothesis() const
{
    if (!m_decoder)
        return {};
    int32 score = 0;
    const char *text = ps_get_hyp(m_decoder, &score);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

QString PocketsphinxDecoder::end()
{
    if (!m_inUtterance)
        return {};
    // Cleared before the library call, so the utterance counts as closed even when ending it
    // fails.
    m_inUtterance = false;
    if (ps_end_utt(m_decoder) < 0)
        return {};
    return hypothesis();
}

void PocketsphinxDecoder::cancel()
{
    if (!m_inUtterance)
        return;
    m_inUtterance = false;
    ps_end_utt(m_decoder);
}

} // namespace kestrune
