#pragma once

#include <QString>
#include <QWidget>

namespace kestrin {

// The command's words as heard or typed, verbatim and wrapped, on the
// transcription paper with rounded corners.
class TranscriptBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 8;

    explicit TranscriptBox(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

} // namespace kestrin
