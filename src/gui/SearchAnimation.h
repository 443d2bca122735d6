#pragma once

#include <QTimer>
#include <QWidget>

// The searching animation of the connection page: a magnifying glass sweeping over a row of
// documents, in place of the system's find-folder animation.
class SearchAnimation : public QWidget {
    Q_OBJECT

public:
    explicit SearchAnimation(QWidget* parent = nullptr);

    void SetActive(bool active);
    bool IsActive() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer m_timer;
    int m_frame = 0;
};
