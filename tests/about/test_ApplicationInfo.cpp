// TApplicationInfo: lookups by name, the built values, and the linked labels and memo.
#include "about/ApplicationInfo.h"
#include "about/MakeCommaText.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>

namespace {
// Checks how TApplicationInfo finds version values by name and how it passes them on to linked
// widgets. Most tests hand in a small table of values, so their expectations do not depend on the
// build; one uses the default constructor to look at the built values. Linking a control fills it
// at once, and Loaded() fills the linked controls again, so the tests change a widget in between
// to see that second write.
const VersionValues kValues = {
    {"ProductName", "<b>Product</b>"},
    {"FileVersion", "2.3.4.5"},
    {"LegalCopyright", "(C) Someone"},
    {"Comments", "one   line   with   blanks"},
};

struct LookupCase {
    const char* name;
    const char* expected;
};
// The table stores "LegalCopyright", so "LegalCopyRight" with its capital R is found only when
// letter case is ignored. An unknown name and an empty one both give empty text.
const LookupCase kLookups[] = {
    {"ProductName", "<b>Product</b>"},
    {"productname", "<b>Product</b>"},
    {"LegalCopyRight", "(C) Someone"},
    {"LEGALCOPYRIGHT", "(C) Someone"},
    {"Missing", ""},
    {"", ""},
};
} // namespace

TEST(ApplicationInfo, LookupIgnoresLetterCaseAndMissingNamesAreEmpty) {
    TApplicationInfo info(kValues, nullptr);
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info.GetFileInfo(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(info.CopyRight(), QStringLiteral("(C) Someone"));
}

TEST(ApplicationInfo, BuiltValuesNameTheProduct) {
    TApplicationInfo info;
    EXPECT_EQ(info.ProductName(), QStringLiteral("Glimora Communicator"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"))
                    .match(info.FileVersion())
                    .hasMatch())
        << info.FileVersion().toStdString();
    EXPECT_FALSE(info.CopyRight().isEmpty());
    // More than one item needs a comma that splits, that is, one outside parentheses.
    EXPECT_GT(MakeCommaItems(info.Comments()).size(), 1); // the comments hold several lines
}

TEST(ApplicationInfo, LinkedControlsGetTheTextsAsPlainText) {
    TApplicationInfo info(kValues, nullptr);
    QLabel product, version, copyright, comments;
    QPlainTextEdit memo;
    // Text put in beforehand shows that linking replaces the memo's lines instead of adding to
    // them.
    memo.setPlainText(QStringLiteral("designed line"));
    info.SetProductNameLabel(&product);
    info.SetFileVersionLabel(&version);
    info.SetCopyRightLabel(&copyright);
    info.SetCommentsLabel(&comments);
    info.SetCommentsMemo(&memo);
    EXPECT_EQ(product.text(), QStringLiteral("<b>Product</b>"));
    // text() returns the tags whatever the format is, so only this check shows that the label will
    // not draw the name in bold: QLabel's default format detects rich text by itself.
    EXPECT_EQ(product.textFormat(), Qt::PlainText);
    EXPECT_EQ(version.text(), QStringLiteral("2.3.4.5"));
    EXPECT_EQ(comments.text(), QStringLiteral("one   line   with   blanks"));
    EXPECT_EQ(MemoLines(&memo), QStringList{QStringLiteral("one   line   with   blanks")});

    product.setText(QStringLiteral("changed"));
    info.Loaded();
    EXPECT_EQ(product.text(), QStringLiteral("<b>Product</b>"));

    info.SetProductNameLabel(nullptr); // unlinking leaves the text
    product.setText(QStringLiteral("kept"));
    info.Loaded();
    EXPECT_EQ(product.text(), QStringLiteral("kept"));
    EXPECT_EQ(info.ProductLabel(), nullptr);
}

TEST(ApplicationInfo, MissingValuesLeaveEmptyControls) {
    // With only FileVersion given, the product name and the comments are looked up as empty, and
    // that empty text must still overwrite the placeholders.
    TApplicationInfo info(VersionValues{{"FileVersion", "1.2.3.4"}}, nullptr);
    QLabel product(QStringLiteral("#product name#"));
    QPlainTextEdit memo(QStringLiteral("#Comments#"));
    info.SetProductNameLabel(&product);
    info.SetCommentsMemo(&memo);
    info.Loaded();
    EXPECT_TRUE(product.text().isEmpty());
    EXPECT_TRUE(MemoLines(&memo).isEmpty());
}

TEST(ApplicationInfo, DestroyedControlIsForgotten) {
    TApplicationInfo info(kValues, nullptr);
    auto label = std::make_unique<QLabel>();
    auto memo = std::make_unique<QPlainTextEdit>();
    QLabel version;
    info.SetCopyRightLabel(label.get());
    info.SetCommentsLabel(label.get()); // two links to one control
    info.SetCommentsMemo(memo.get());
    info.SetFileVersionLabel(&version);
    // One destroyed label has to clear both links that point to it, while the link to the living
    // version label stays.
    label.reset();
    memo.reset();
    EXPECT_EQ(info.CopyRightLabel(), nullptr);
    EXPECT_EQ(info.CommentsLabel(), nullptr);
    EXPECT_EQ(info.CommentsMemo(), nullptr);
    EXPECT_EQ(info.VersionLabel(), &version);
    // Emptied first, so the text found afterwards can only come from Loaded() serving the link
    // that is left.
    version.clear();
    info.Loaded(); // must not touch the destroyed controls
    EXPECT_EQ(version.text(), QStringLiteral("2.3.4.5"));
}
