// The compiled-in pictures reach the program through the static library.
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "WizardRig.h"
#include "wizard/Pictures.h"

namespace {

struct PictureCase {
    const char* path;
    int width;
    int height;
};

const PictureCase kPictures[] = {
    {pictures::kBackground, 620, 456}, {pictures::kLogo, 64, 48},
    {pictures::kWatermark, 164, 328},  {pictures::kWarning, 16, 16},
    {pictures::kStatus, 16, 16},       {pictures::kOk, 16, 16},
    {pictures::kFail, 16, 16},         {pictures::kNotTested, 16, 16},
    {pictures::kUser, 16, 16},         {pictures::kFolder, 16, 16},
    {pictures::kAppIcon16, 16, 16},    {pictures::kAppIcon32, 32, 32},
    {pictures::kAppIcon48, 48, 48},
};

TEST(PicturesTest, AllThirteenLoadWithTheirSizes) {
    for (const PictureCase& c : kPictures) {
        const QImage image(c.path);
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.width(), c.width) << c.path;
        EXPECT_EQ(image.height(), c.height) << c.path;
        // Drawn, not blank: more than one colour.
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; ++y)
            for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << c.path;
    }
}

// A sheet of every picture, the small ones enlarged, for a person to look
// at: the large ones in the first row, the rest below.
TEST(PicturesTest, ContactSheet) {
    constexpr int kGap = 8;
    constexpr int kSecondRow = 456 + 2 * kGap;
    QImage sheet(1000, kSecondRow + 2 * 48 + kGap, QImage::Format_ARGB32);
    sheet.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&sheet);
    int large = kGap;
    int small = kGap;
    for (const PictureCase& c : kPictures) {
        QImage image(c.path);
        if (c.width > 64) {
            painter.drawImage(large, kGap, image);
            large += image.width() + kGap;
        } else {
            image = image.scaled(image.size() * (c.width <= 16 ? 4 : 2));
            painter.drawImage(small, kSecondRow, image);
            small += image.width() + kGap;
        }
    }
    painter.end();
    QLabel view;
    view.setPixmap(QPixmap::fromImage(sheet));
    view.resize(sheet.size());
    wizardtest::saveScreenshot(&view, "pictures");
}

}  // namespace
