// Redraws the Kestrova Listing icon PNGs and the "searching" clip frames.
//
//   make_assets icons  <repo-root>            render data/icons/*.svg into hicolor PNGs
//   make_assets frames <out-dir>              paint the clip frames as frame-NNN.png
//   make_assets verify <gif> <frames-dir>     decode the GIF with QMovie and compare
//
// regenerate.sh drives all three; ImageMagick only packs the frames into a GIF.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QTextStream err(stderr);

// ---------------------------------------------------------------- icons

bool renderIcon(const QString &svgPath, int size, const QString &pngPath, const QRectF &viewBox = {})
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid()) {
        err << "cannot read " << svgPath << Qt::endl;
        return false;
    }
    if (!viewBox.isNull())
        renderer.setViewBox(viewBox);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&p, QRectF(0, 0, size, size));
    }
    QDir().mkpath(QFileInfo(pngPath).absolutePath());
    // Straight alpha keeps the PNG readable by tools that ignore premultiplication.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(pngPath, "PNG")) {
        err << "cannot write " << pngPath << Qt::endl;
        return false;
    }
    return true;
}

int makeIcons(const QString &root)
{
    const QString dir = root + "/data/icons/";
    // Below 32 px the full drawing turns to mush, so the small sizes come from
    // drawings fitted to their own pixel grid and are rendered unscaled.
    struct Size {
        int px;
        const char *svg;
        QRectF viewBox;
    };
    const Size sizes[] = {
        {16, "kestrova-16.svg", {}},
        {22, "kestrova-24.svg", QRectF(1, 1, 22, 22)},
        {24, "kestrova-24.svg", {}},
        {32, "kestrova.svg", {}},
        {48, "kestrova.svg", {}},
        {64, "kestrova.svg", {}},
        {128, "kestrova.svg", {}},
        {256, "kestrova.svg", {}},
    };
    for (const Size &s : sizes) {
        const QString png = dir + QString("hicolor/%1x%1/apps/kestrova.png").arg(s.px);
        if (!renderIcon(dir + s.svg, s.px, png, s.viewBox))
            return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- clip

constexpr int kWidth = 80;
constexpr int kHeight = 50;
constexpr int kFrames = 48;

// Edge pixels are blended onto this light grey before the alpha is cut to
// on/off, so fringes sit well on both a white list and a #f0f0f0 window.
const QColor kMatte(0xf6, 0xf6, 0xf6);

const QColor kFolderBack(0xe0, 0x9a, 0x2a);
const QColor kFolderFront(0xf6, 0xb9, 0x40);
const QColor kFolderLine(0x8a, 0x55, 0x0c);
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kPaperLine(0x5f, 0x6c, 0x7c);
const QColor kPaperText(0x9c, 0xaa, 0xba);
const QColor kGlass(0xe4, 0xf1, 0xff);
const QColor kGlassWash(0xe4, 0xf1, 0xff, 0x70);
const QColor kMetal(0x2c, 0x3e, 0x52);
const QColor kMetalDark(0x14, 0x1e, 0x2a);

void drawPaper(QPainter &p, const QPointF &topLeft, qreal angle)
{
    p.save();
    p.translate(topLeft);
    p.rotate(angle);
    p.setPen(QPen(kPaperLine, 1));
    p.setBrush(kPaper);
    p.drawRect(QRectF(0, 0, 24, 26));
    p.setPen(QPen(kPaperText, 1.5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(4, 5 + i * 4), QPointF(i == 2 ? 13 : 20, 5 + i * 4));
    p.restore();
}

void drawFolder(QPainter &p)
{
    p.setPen(QPen(kFolderLine, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    QPainterPath back;
    back.moveTo(20.5, 41.5);
    back.lineTo(20.5, 10.5);
    back.quadTo(20.5, 8.5, 22.5, 8.5);
    back.lineTo(31.5, 8.5);
    back.lineTo(34.5, 12.5);
    back.lineTo(57.5, 12.5);
    back.quadTo(59.5, 12.5, 59.5, 14.5);
    back.lineTo(59.5, 41.5);
    back.closeSubpath();
    p.setBrush(kFolderBack);
    p.drawPath(back);

    drawPaper(p, QPointF(25.5, 10.5), -4);
    drawPaper(p, QPointF(32.5, 9.5), 5);

    // Front flap leans out a little so the folder reads as open.
    QPainterPath front;
    front.moveTo(20.5, 41.5);
    front.lineTo(17.5, 21.5);
    front.quadTo(17.2, 19.5, 19.5, 19.5);
    front.lineTo(60.5, 19.5);
    front.quadTo(62.8, 19.5, 62.5, 21.5);
    front.lineTo(59.5, 41.5);
    front.closeSubpath();
    p.setBrush(kFolderFront);
    p.drawPath(front);
}

QPointF lensCentre(int frame)
{
    // Figure-eight sweep: passes over the whole folder and closes the loop exactly.
    const qreal t = 2 * std::numbers::pi * frame / kFrames;
    return {40 + 15 * std::sin(t), 25 - 6 * std::sin(2 * t)};
}

void drawMagnifier(QPainter &p, const QPointF &c)
{
    constexpr qreal r = 9;

    // Handle first so the ring covers its inner end.
    const QPointF dir(std::numbers::sqrt2 / 2, std::numbers::sqrt2 / 2);
    const QPointF a = c + dir * (r + 1), b = c + dir * (r + 9);
    p.setPen(QPen(kMetalDark, 5.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
    p.setPen(QPen(kMetal, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);

    // Opaque glass with the scene enlarged inside: a GIF has no half-transparent pixels.
    QPainterPath lens;
    lens.addEllipse(c, r, r);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kGlass);
    p.drawPath(lens);
    p.setClipPath(lens);
    p.translate(c);
    p.scale(1.6, 1.6);
    p.translate(-c);
    drawFolder(p);
    p.restore();
    // A pale wash tells the lens from the folder it enlarges.
    p.setPen(Qt::NoPen);
    p.setBrush(kGlassWash);
    p.drawPath(lens);

    // Glint in the upper left, so it reads as glass even over empty space.
    p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - r + 2.5, c.y() - r + 2.5, 2 * r - 5, 2 * r - 5), 110 * 16, 60 * 16);

    p.setPen(QPen(kMetalDark, 3.6));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(kMetal, 1.8));
    p.drawEllipse(c, r, r);
}

// Turns soft alpha into GIF-style on/off alpha, pre-blending kept edge pixels.
QImage binaryAlpha(const QImage &src)
{
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            if (a < 112) {
                line[x] = qRgba(0, 0, 0, 0);
                continue;
            }
            auto mix = [a](int fg, int bg) { return (fg * a + bg * (255 - a) + 127) / 255; };
            line[x] = qRgb(mix(qRed(px), kMatte.red()), mix(qGreen(px), kMatte.green()),
                           mix(qBlue(px), kMatte.blue()));
        }
    }
    return img;
}

QImage paintFrame(int frame)
{
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawFolder(p);
    drawMagnifier(p, lensCentre(frame));
    p.end();
    return binaryAlpha(img);
}

int makeFrames(const QString &outDir)
{
    QDir().mkpath(outDir);
    QImage previous;
    for (int i = 0; i < kFrames; ++i) {
        const QImage img = paintFrame(i);
        if (img == previous) {
            err << "frame " << i << " equals the one before it" << Qt::endl;
            return 1;
        }
        previous = img;
        const QString name = QString("%1/frame-%2.png").arg(outDir).arg(i, 3, 10, QChar('0'));
        if (!img.save(name, "PNG")) {
            err << "cannot write " << name << Qt::endl;
            return 1;
        }
    }
    return 0;
}

// Loads the GIF the way the program will and checks every frame against its source.
int verify(const QString &gifPath, const QString &framesDir)
{
    QMovie movie(gifPath);
    if (!movie.isValid()) {
        err << "QMovie cannot read " << gifPath << Qt::endl;
        return 1;
    }
    const int count = movie.frameCount();
    if (count != kFrames) {
        err << "QMovie sees " << count << " frames, expected " << kFrames << Qt::endl;
        return 1;
    }
    int worst = 0;
    QImage previousGot, previousWant;
    for (int i = 0; i < count; ++i) {
        if (!movie.jumpToFrame(i)) {
            err << "cannot reach frame " << i << Qt::endl;
            return 1;
        }
        const QImage got = movie.currentImage().convertToFormat(QImage::Format_ARGB32);
        const QImage want(QString("%1/frame-%2.png").arg(framesDir).arg(i, 3, 10, QChar('0')));
        if (got.size() != QSize(kWidth, kHeight) || want.size() != got.size()) {
            err << "frame " << i << " has size " << got.width() << "x" << got.height() << Qt::endl;
            return 1;
        }
        if (got == previousGot) {
            err << "frame " << i << " shows no movement" << Qt::endl;
            return 1;
        }
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb g = got.pixel(x, y), w = want.pixel(x, y);
                if ((qAlpha(g) == 0) != (qAlpha(w) == 0)) {
                    err << "frame " << i << " transparency differs at " << x << "," << y << Qt::endl;
                    return 1;
                }
                if (qAlpha(w) == 0)
                    continue;
                // Pixels that did not move must not change; dithering would make them shimmer.
                if (i > 0 && w == previousWant.pixel(x, y) && g != previousGot.pixel(x, y)) {
                    err << "frame " << i << " flickers at " << x << "," << y << Qt::endl;
                    return 1;
                }
                const int d = std::max({std::abs(qRed(g) - qRed(w)), std::abs(qGreen(g) - qGreen(w)),
                                        std::abs(qBlue(g) - qBlue(w))});
                worst = std::max(worst, d);
            }
        }
        previousGot = got;
        previousWant = want;
    }
    QTextStream(stdout) << "QMovie: valid, " << count << " frames, " << movie.nextFrameDelay()
                        << " ms delay, largest palette error " << worst << "/255" << Qt::endl;
    // The shared palette shifts rare edge blends a little; more means a broken palette.
    return worst > 40 ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // No display is needed; this also lets it run on build machines.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "icons")
        return makeIcons(args[2]);
    if (args.size() == 3 && args[1] == "frames")
        return makeFrames(args[2]);
    if (args.size() == 4 && args[1] == "verify")
        return verify(args[2], args[3]);

    err << "usage: make_assets icons <repo-root> | frames <out-dir> | verify <gif> <frames-dir>"
        << Qt::endl;
    return 2;
}
