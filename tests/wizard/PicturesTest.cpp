// The compiled-in pictures reach the program through the static library.
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <vector>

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

// Each picture loads with its size and is drawn, not blank; all of them
// go on one sheet for a person to look at (the large ones in the first row,
// the rest enlarged below), each whole where it was put.
TEST(PicturesTest, AllThirteenLoadWithTheirSizesOnOneSheet) {
    constexpr int kGap = 8;
    constexpr int kSecondRow = 456 + 2 * kGap;
    const QColor background(0xee, 0xee, 0xee);
    QImage sheet(1000, kSecondRow + 2 * 48 + kGap, QImage::Format_ARGB32);
    sheet.fill(background);
    int large = kGap;
    int small = kGap;
    struct Placed {
        const char* path;
        QRect place;
        QImage alone;  // the picture over the sheet's background
    };
    std::vector<Placed> placed;
    for (const PictureCase& c : kPictures) {
        QImage image(c.path);
        ASSERT_FALSE(image.isNull()) << c.path;
        EXPECT_EQ(image.width(), c.width) << c.path;
        EXPECT_EQ(image.height(), c.height) << c.path;
        // Drawn, not blank: more than one colour.
        const QRgb first = image.pixel(0, 0);
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; ++y)
            for (int x = 0; x < image.width() && !varied; ++x) varied = image.pixel(x, y) != first;
        EXPECT_TRUE(varied) << c.path;

        QPoint at;
        if (c.width > 64) {
            at = QPoint(large, kGap);
            large += image.width() + kGap;
        } else {
            image = image.scaled(image.size() * (c.width <= 16 ? 4 : 2));
            at = QPoint(small, kSecondRow);
            small += image.width() + kGap;
        }
        const QRect place(at, image.size());
        ASSERT_TRUE(sheet.rect().contains(place)) << c.path;
        QPainter(&sheet).drawImage(at, image);
        QImage alone(image.size(), QImage::Format_ARGB32);
        alone.fill(background);
        QPainter(&alone).drawImage(0, 0, image);
        placed.push_back({c.path, place, alone});
    }
    // No picture covers another.
    for (const Placed& p : placed) EXPECT_EQ(sheet.copy(p.place), p.alone) << p.path;
    QLabel view;
    view.setPixmap(QPixmap::fromImage(sheet));
    view.resize(sheet.size());
    lumvo::testsupport::saveScreenshot(&view, "pictures");
}

}  // namespace
