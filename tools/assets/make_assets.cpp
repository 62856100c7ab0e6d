// Redraws the Kestrova Listing icon PNGs and the "searching" clip.
//
//   make_assets icons  <repo-root>            render data/icons/*.svg into hicolor PNGs
//   make_assets clip   <out.png> <scale>      paint the clip as one PNG strip of frames
//   make_assets verify <out.png> <scale>      read the strip back and compare every frame
//
// The clip is a strip, the frames one below the other, with real alpha so its
// edges blend onto any list colour. Its "Frames" and "FrameDelay" texts tell
// the program how to cut and play it. regenerate.sh drives all three.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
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

constexpr int kDelayMs = 60;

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

    // Opaque glass with the scene enlarged inside.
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

QImage paintFrame(int frame, int scale)
{
    QImage img(kWidth * scale, kHeight * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    drawFolder(p);
    drawMagnifier(p, lensCentre(frame));
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

QImage paintStrip(int scale)
{
    QImage strip(kWidth * scale, kHeight * scale * kFrames, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < kFrames; ++i)
        p.drawImage(0, i * kHeight * scale, paintFrame(i, scale));
    p.end();
    strip.setText("Frames", QString::number(kFrames));
    strip.setText("FrameDelay", QString::number(kDelayMs));
    return strip;
}

int makeClip(const QString &out, int scale)
{
    for (int i = 1; i < kFrames; ++i) {
        if (paintFrame(i, scale) == paintFrame(i - 1, scale)) {
            err << "frame " << i << " equals the one before it" << Qt::endl;
            return 1;
        }
    }
    QDir().mkpath(QFileInfo(out).absolutePath());
    if (!paintStrip(scale).save(out, "PNG", 0)) {
        err << "cannot write " << out << Qt::endl;
        return 1;
    }
    return 0;
}

// Reads the strip the way the program will and checks it against the drawing.
int verify(const QString &path, int scale)
{
    QImageReader reader(path);
    const QImage strip = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (strip.isNull()) {
        err << "cannot read " << path << ": " << reader.errorString() << Qt::endl;
        return 1;
    }
    if (strip.text("Frames").toInt() != kFrames || strip.text("FrameDelay").toInt() != kDelayMs) {
        err << path << " does not say " << kFrames << " frames of " << kDelayMs << " ms" << Qt::endl;
        return 1;
    }
    if (strip.size() != QSize(kWidth * scale, kHeight * scale * kFrames)) {
        err << path << " has size " << strip.width() << "x" << strip.height() << Qt::endl;
        return 1;
    }
    int soft = 0;
    for (int i = 0; i < kFrames; ++i) {
        const QImage got = strip.copy(0, i * kHeight * scale, kWidth * scale, kHeight * scale);
        if (got != paintFrame(i, scale)) {
            err << "frame " << i << " differs from its drawing" << Qt::endl;
            return 1;
        }
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x)
                soft += qAlpha(got.pixel(x, y)) > 0 && qAlpha(got.pixel(x, y)) < 255;
    }
    // Edges that fade out are what let the clip sit on a dark list.
    if (soft == 0) {
        err << path << " has no half-transparent pixels" << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << path << ": " << kFrames << " frames of " << kWidth * scale << "x" << kHeight * scale
                        << ", " << kDelayMs << " ms, " << soft << " soft edge pixels" << Qt::endl;
    return 0;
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
    const int scale = args.size() == 4 ? args[3].toInt() : 0;
    if (args.size() == 4 && args[1] == "clip" && scale > 0)
        return makeClip(args[2], scale);
    if (args.size() == 4 && args[1] == "verify" && scale > 0)
        return verify(args[2], scale);

    err << "usage: make_assets icons <repo-root> | clip <out.png> <scale> | verify <out.png> <scale>"
        << Qt::endl;
    return 2;
}
