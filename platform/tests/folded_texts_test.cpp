// Texts found by their case folding: every text of a folding, in the order
// added, among many.
#include "platform/folded_texts.h"

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

TEST(FoldedTexts, FindsEveryTextOfAFoldingAmongMany) {
    FoldedTexts texts;
    EXPECT_FALSE(texts.contains(u"a"_s));
    EXPECT_TRUE(texts.matching(u"a"_s).isEmpty());
    // Many texts first, so that the table grows past these.
    for (int i = 0; i < 20000; ++i)
        texts.add(u"S%1.jpg"_s.arg(i, 5, 10, QChar(u'0')));
    const QString kelvin = QStringLiteral("\u212Aelvin.png");  // the Kelvin sign folds to k
    const QString sigma = QStringLiteral("\u039F\u03A3.jpg");  // capital sigma folds to small
    for (const QString& t : {u"Photo.JPG"_s, u"photo.jpg"_s, u"PHOTO.jpg"_s, kelvin, sigma,
                             QStringLiteral("\u03BF\u03C3.jpg"), u""_s})
        texts.add(t);
    EXPECT_EQ(texts.size(), 20000 + 4);

    struct Case {
        QString folded;
        QStringList matching;
    };
    const Case cases[] = {
        {u"photo.jpg"_s, {u"Photo.JPG"_s, u"photo.jpg"_s, u"PHOTO.jpg"_s}},
        {u"kelvin.png"_s, {kelvin}},
        {QStringLiteral("\u03BF\u03C3.jpg"), {sigma, QStringLiteral("\u03BF\u03C3.jpg")}},
        {u"s00000.jpg"_s, {u"S00000.jpg"_s}},
        {u"s19999.jpg"_s, {u"S19999.jpg"_s}},
        {u"s20000.jpg"_s, {}},
        {u"photo.jp"_s, {}},  // whole texts only
        {u""_s, {u""_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folded.toStdString());
        EXPECT_EQ(texts.matching(c.folded), c.matching);
        EXPECT_EQ(texts.contains(c.folded), !c.matching.isEmpty());
    }
}

}  // namespace
}  // namespace tellavo::platform
