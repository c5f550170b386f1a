#pragma once
// The in-room chat: a table of chat lines, time lines and join notices over a one-line
// input. Loads the room's history page by page from the REST interface, follows live room
// messages as a listener of the IM client and sends the local user's lines through it.
#include <QHash>
#include <QJsonArray>
#include <QLabel>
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

class TIMMessage;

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
    // A history entry is the line a row shows when both name the same sender, kind and text
    // and their times (the history's in ms, the IM service's in whole seconds) are closer
    // than this.
    static constexpr qint64 kSameMomentMs = 1000;
    // A row whose time is unknown is matched only by entries from this long before the page
    // was asked for, or later.
    static constexpr qint64 kUnknownTimeWindowMs = 5000;
    // Pages of history read, at most, for the lines missed while chat was down.
    static constexpr int kMissedPagesLimit = 10;
    static constexpr const char* kChatDownText = "聊天连接已断开，正在重新连接…";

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
    // An own line shows at once, marked as being sent; it turns into an ordinary own line
    // once sent, or into one marked as not sent, with a way to send it again (resendLine).
    void sendMessage(const QString& text);
    void didFailToSend(const QString& line);
    void resendLine(const QString& line);
    // timeMs: when the IM service took the message (ms since 1970; 0 unknown).
    void addMessage(const QString& text, qint64 timeMs = 0);
    void didReceiveMessage(const QJsonObject& message, qint64 timeMs = 0);
    // The IM connection was found lost: a banner says so until the room's group is entered
    // again, when the lines said meanwhile are read from the history and put in place.
    void setChatDown(bool down);
    bool isChatDown() const { return chatDown_; }
    QLabel* chatDownBanner() const { return chatDownBanner_; }
    void didEnterRoomGroup();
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
    // Catch-ups with the history after the room's group was entered again, applied so far.
    int missedLinesAnswerCount() const { return missedLinesAnswers_; }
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
    struct PendingLine {
        std::shared_ptr<TIMMessage> msg;  // its echo is this object
        QString line;
    };
    void applyHistory(qint64 page, bool ok, const QJsonArray& entries);
    // The first page's rows followed by the rows received before it, without the lines the
    // page holds.
    QList<Row> withLiveRowsAfter(const QList<Row>& pageRows, const QJsonArray& entries) const;
    // Entries without the lines that own rows still on their way stand for.
    QJsonArray withoutSendingLines(const QJsonArray& entries, qint64 askedAtMs) const;
    void receiveRoomMessage(const std::shared_ptr<TIMMessage>& msg, const QString& text);
    // An own line shown as being sent or as not sent that the IM service has relayed after
    // all (its text exactly what was sent): the row turns into an ordinary own line, with the
    // service's time. True when there was one.
    bool markDelivered(const QString& line, qint64 timeMs);
    // The same for a history entry: an own line not sent whose entry the history holds.
    // The row's index, or -1.
    qsizetype markDeliveredByEntry(const QJsonObject& entry);
    void markRowDelivered(qsizetype row, qint64 timeMs);
    void sendLine(const QString& line);
    void finishSend(const QString& id, bool ok);
    void fetchMissedLines(qint64 page, qint64 sinceMs, qint64 askedAtMs, const QJsonArray& newer);
    void mergeMissedLines(const QJsonArray& entries, qint64 sinceMs, qint64 askedAtMs);
    qint64 newestShownMs() const;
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
    int missedLinesAnswers_ = 0;
    Table* msgTableView_;
    QWidget* footView_;
    QLineEdit* sendMessageText_;
    std::shared_ptr<Listener> listener_;
    bool listening_ = false;
    std::function<QDateTime()> now_;
    mutable QHash<QString, double> heightCache_;
    qint64 historyAskedAtMs_ = 0;
    QHash<QString, PendingLine> sending_;  // by the row's sending mark
    quint64 nextSendId_ = 0;
    bool chatDown_ = false;
    QLabel* chatDownBanner_;
};
