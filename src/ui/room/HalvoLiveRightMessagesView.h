#pragma once
// The in-room chat: a table of chat lines, time lines and join notices over a one-line
// input. Loads the room's history page by page from the REST interface, follows live room
// messages as a listener of the IM client and sends the local user's lines through it.
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QList>
#include <QMap>
#include <QAbstractScrollArea>
#include <QDateTime>
#include <QVector>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <variant>

#include "ui/room/LiveMessageTime.h"

class HalvoLiveRightMessagesView : public QWidget {
    Q_OBJECT
public:
    // One row: a chat dictionary (the message keys) or a plain line.
    using Row = std::variant<QJsonObject, LiveMessageTime>;

    static constexpr const char* kTimeCellIdentifier = "MsgListCellViewTime";
    static constexpr int kFootHeight = 50;
    static constexpr int kInputLimit = 100;
    static constexpr int kNextPageDelayMs = 1000;
    static constexpr int kToastMs = 3000;

    // A table of rows with different heights that makes views only for the rows in sight
    // and reuses them by identifier, like a platform table view.
    class Table : public QAbstractScrollArea {
    public:
        explicit Table(QWidget* parent = nullptr);
        std::function<int()> numberOfRows;
        std::function<double(int row)> heightOfRow;
        std::function<QWidget*(int row)> viewForRow;

        void reloadData();
        // A view set aside for reuse under this identifier, or null.
        QWidget* makeViewWithIdentifier(const QString& identifier);
        // Scrolls as little as needed to show the row.
        void scrollRowToVisible(int row);
        QWidget* viewAtRow(int row) const { return shown_.value(row); }
        QList<int> shownRows() const { return shown_.keys(); }
        double rowsHeight() const { return offsets_.isEmpty() ? 0 : offsets_.last(); }
        double rowTop(int row) const { return row >= 0 && row < offsets_.size() ? offsets_[row] : 0; }
        int reloadCount() const { return reloads_; }

    protected:
        void resizeEvent(QResizeEvent* e) override;

    private:
        void layoutRows();
        QVector<double> offsets_;  // top of each row, then the total height
        QMap<int, QWidget*> shown_;
        QHash<QString, QList<QWidget*>> pool_;
        int reloads_ = 0;
    };

    explicit HalvoLiveRightMessagesView(QWidget* parent = nullptr);
    ~HalvoLiveRightMessagesView() override;

    void reSetTextFeild();
    void getHistoryMessage(qint64 page);
    // History entries with a time line before each run of entries of the same minute.
    QList<Row> reSetRoomArray(const QJsonArray& entries) const;
    void sendMessage(const QString& text);
    // An own line the IM client could not send: shown as not sent, with a way to send it
    // again (resendLine) instead of vanishing.
    void didFailToSend(const QString& line);
    void resendLine(const QString& line);
    void addMessage(const QString& text);
    void didReceiveMessage(const QJsonObject& message);
    void didScroll();
    double boundingRectWithMessage(const QJsonObject& message) const;
    // Leaves the IM client's listener list (also done when the view goes).
    void closeRoom();
    bool isListening() const;

    // The table's data source.
    int numberOfRows() const { return int(msgDataArray_.size()); }
    double heightOfRow(int row) const;
    QWidget* viewForRow(int row);

    const QList<Row>& msgDataArray() const { return msgDataArray_; }
    int isAnchor() const { return isAnchor_; }
    void setIsAnchor(int v) { isAnchor_ = v; }
    int isAdmin() const { return isAdmin_; }
    void setIsAdmin(int v) { isAdmin_ = v; }
    qint64 roomId() const { return roomId_; }
    void setRoomId(qint64 v) { roomId_ = v; }
    QString nickName() const { return nickName_; }
    void setNickName(const QString& v) { nickName_ = v; }
    QString userId() const { return userId_; }
    void setUserId(const QString& v) { userId_ = v; }
    qint64 pageCount() const { return pageCount_; }
    bool isLoading() const { return isLoading_; }
    int historyAnswerCount() const { return historyAnswers_; }
    Table* msgTableView() const { return msgTableView_; }
    Table* msgTableScrollView() const { return msgTableView_; }
    QLineEdit* sendMessageText() const { return sendMessageText_; }
    QWidget* footView() const { return footView_; }

    // The time lines' clock (tests fix "today").
    void setClockForTesting(std::function<QDateTime()> now) { now_ = std::move(now); }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    class Listener;
    void applyHistory(qint64 page, bool ok, const QJsonArray& entries);
    // The first page's rows followed by the rows received before it, without the lines the
    // page holds.
    QList<Row> withLiveRowsAfter(const QList<Row>& pageRows, const QJsonArray& entries) const;
    void sendLine(const QString& line);
    void reloadAndScrollToEnd();
    void layoutParts();

    QList<Row> msgDataArray_;
    int isAnchor_ = 0;
    int isAdmin_ = 0;
    qint64 roomId_ = 0;
    QString nickName_;
    QString userId_;
    qint64 pageCount_ = 0;
    bool isLoading_ = false;
    int historyAnswers_ = 0;
    Table* msgTableView_;
    QWidget* footView_;
    QLineEdit* sendMessageText_;
    std::shared_ptr<Listener> listener_;
    bool listening_ = false;
    std::function<QDateTime()> now_;
    mutable QHash<QString, double> heightCache_;
};
