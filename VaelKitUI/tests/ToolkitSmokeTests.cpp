#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

// The offscreen platform paints without a display: the base every pixel test stands on.
TEST(ToolkitSmoke, PaintsIntoAnImageWithoutADisplay) {
  QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, 4, 8), Qt::red);
  painter.end();
  EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(image.pixelColor(6, 1).alpha(), 0);
}
