#pragma once
// Messages and their elements. A received media element carries its bytes (the service
// sends them inline); getImage/getFile/getSound write them to the caller's path and answer
// on the layer's thread.
#include "platform/imsdk/TIMTypes.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

class ImCore;

enum class TIMElemType { Text, Custom, Image, File, Sound, ProfileSystem, SNSSystem, Unknown };

class TIMElem {
public:
    virtual ~TIMElem() = default;
    virtual TIMElemType type() const = 0;
};
using TIMElemPtr = std::shared_ptr<TIMElem>;

class TIMTextElem : public TIMElem {
public:
    TIMElemType type() const override { return TIMElemType::Text; }
    void setText(const QString& t) { text_ = t; }
    QString text() const { return text_; }
private:
    QString text_;
};

class TIMCustomElem : public TIMElem {
public:
    TIMElemType type() const override { return TIMElemType::Custom; }
    void setData(const QByteArray& d) { data_ = d; }
    QByteArray data() const { return data_; }
    void setDesc(const QString& d) { desc_ = d; }
    QString desc() const { return desc_; }
    void setExt(const QString& e) { ext_ = e; }
    QString ext() const { return ext_; }
private:
    QByteArray data_;
    QString desc_, ext_;
};

// Base of the elements whose bytes can be downloaded.
class TIMMediaSource {
public:
    // Received bytes (empty for an element built for sending).
    QByteArray payload() const { return payload_; }
    qint64 payloadSize() const { return payload_.size(); }
    // Filled by the layer when the element is received; tests build elements by hand.
    void setPayload(const QByteArray& bytes, std::weak_ptr<ImCore> core = {}) {
        payload_ = bytes;
        core_ = std::move(core);
    }
protected:
    void download(const QString& path, TIMSucc succ, TIMFail fail) const;
private:
    QByteArray payload_;
    std::weak_ptr<ImCore> core_;
};

class TIMImage : public TIMMediaSource {
public:
    QString uuid;
    int type = 1;  // 1 original, 2 thumbnail, 3 large
    int width = 0;
    int height = 0;
    qint64 size = 0;
    QString url;
    void getImage(const QString& path, TIMSucc succ, TIMFail fail) const { download(path, std::move(succ), std::move(fail)); }
};
using TIMImagePtr = std::shared_ptr<TIMImage>;

class TIMImageElem : public TIMElem {
public:
    TIMElemType type() const override { return TIMElemType::Image; }
    void setPath(const QString& p) { path_ = p; }  // a picture file to send
    QString path() const { return path_; }
    std::vector<TIMImagePtr> imageList;
private:
    QString path_;
};

class TIMFileElem : public TIMElem, public TIMMediaSource {
public:
    TIMElemType type() const override { return TIMElemType::File; }
    void setPath(const QString& p) { path_ = p; }
    QString path() const { return path_; }
    void setFilename(const QString& n) { filename_ = n; }
    QString filename() const { return filename_; }
    void setFileSize(int s) { fileSize_ = s; }
    int fileSize() const { return fileSize_; }
    void setUuid(const QString& u) { uuid_ = u; }
    QString uuid() const { return uuid_; }
    void getFile(const QString& path, TIMSucc succ, TIMFail fail) const { download(path, std::move(succ), std::move(fail)); }
private:
    QString path_, filename_, uuid_;
    int fileSize_ = 0;
};

class TIMSoundElem : public TIMElem, public TIMMediaSource {
public:
    TIMElemType type() const override { return TIMElemType::Sound; }
    void setPath(const QString& p) { path_ = p; }
    QString path() const { return path_; }
    void setSecond(int s) { second_ = s; }
    int second() const { return second_; }
    void setUuid(const QString& u) { uuid_ = u; }
    QString uuid() const { return uuid_; }
    void getSound(const QString& path, TIMSucc succ, TIMFail fail) const { download(path, std::move(succ), std::move(fail)); }
private:
    QString path_, uuid_;
    int second_ = 0;
};

class TIMProfileSystemElem : public TIMElem {
public:
    TIMElemType type() const override { return TIMElemType::ProfileSystem; }
    QString fromUser;
    QString nickName;
};

struct TIMSNSChangeInfo {
    QString identifier;
    QString nickname;
    QString wording;
};

class TIMSNSSystemElem : public TIMElem {
public:
    TIMElemType type() const override { return TIMElemType::SNSSystem; }
    int type_ = 0;  // 1 friend added, 2 friend deleted, 3 friend request
    std::vector<TIMSNSChangeInfo> users;
    int snsType() const { return type_; }
};

class TIMMessage {
public:
    TIMMessage() = default;
    // A message of a conversation (received, or built by tests).
    TIMMessage(TIMConversationType convType, const QString& receiver, std::weak_ptr<ImCore> core = {});

    void addElem(const TIMElemPtr& e) { if (e) elems_.push_back(e); }
    int elemCount() const { return int(elems_.size()); }
    TIMElemPtr getElem(int i) const { return i >= 0 && i < elemCount() ? elems_[size_t(i)] : nullptr; }

    // The conversation the message belongs to; null for a message not yet sent.
    TIMConversationPtr getConversation() const;
    TIMConversationType conversationType() const { return convType_; }
    QString conversationReceiver() const { return receiver_; }

    // The identifier that sent it, as the service reports it (own messages: the logged-in one).
    QString sender() const { return sender_; }
    QString msgId() const { return msgId_; }
    qint64 timestamp() const { return time_; }  // seconds since 1970
    bool isSelf() const { return isSelf_; }

    // Set by the layer.
    void setDelivered(TIMConversationType convType, const QString& receiver, const QString& sender,
                      const QString& msgId, qint64 time, bool isSelf, std::weak_ptr<ImCore> core);
    // A short description without any element contents, for logs.
    QString describe() const;

private:
    std::vector<TIMElemPtr> elems_;
    TIMConversationType convType_ = TIM_C2C;
    QString receiver_;
    QString sender_;
    QString msgId_;
    qint64 time_ = 0;
    bool isSelf_ = false;
    bool hasConversation_ = false;
    std::weak_ptr<ImCore> core_;
};

// Log text for a list of messages (ids, senders and element kinds only).
QString describeMessages(const std::vector<TIMMessagePtr>& msgs);
