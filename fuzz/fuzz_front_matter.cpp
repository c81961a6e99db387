// libFuzzer entry point for the front-matter reader and writer of skill and playbook files.
// Any UTF-8 input must parse without a crash, and what the writer makes of it must read back
// to the same fields and rewrite to the same bytes.
#include "automation/SkillLoader.h"

#include <QByteArray>
#include <QStringDecoder>
#include <cstdint>
#include <cstdlib>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return 0; // the loader skips such files

    const SkillLoader::FrontMatter parsed = SkillLoader::parseFrontMatter(text);
    const SkillDefinition skill = SkillLoader::parseSkill(text, QStringLiteral("/skills/fuzz.md"));
    if (skill.id != QLatin1String("fuzz") || skill.body != skill.body.trimmed())
        abort();
    if (!parsed.hasBlock && parsed.body != text)
        abort();
    if (!SkillLoader::fileNameFor(text).endsWith(QLatin1String(".md")) || SkillLoader::fileNameFor(text).contains(u'/'))
        abort();

    // Written once, a block reads back to the same fields, and every later rewrite is identical.
    const QString written = SkillLoader::serializeFrontMatter(parsed.fields, parsed.body);
    const SkillLoader::FrontMatter reread = SkillLoader::parseFrontMatter(written);
    if (!reread.hasBlock || reread.fields != parsed.fields)
        abort();
    const QString rewritten = SkillLoader::serializeFrontMatter(reread.fields, reread.body.mid(1));
    const SkillLoader::FrontMatter third = SkillLoader::parseFrontMatter(rewritten);
    if (SkillLoader::serializeFrontMatter(third.fields, third.body.mid(1)) != rewritten)
        abort();
    return 0;
}
