#pragma once

// The page side of a web channel without a browser: a transport that records what the channel
// sends and delivers the messages that a page's qwebchannel.js would send.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVector>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

class DummyTransport : public QWebChannelAbstractTransport
{
public:
    void sendMessage(const QJsonObject &message) override { sent.append(message); }
    void receive(const QJsonObject &message) { emit messageReceived(message, this); }

    // every message that the channel sent, oldest first
    QVector<QJsonObject> sent;
};

// One page connected to \a channel, speaking the channel's protocol as qwebchannel.js does.
class ChannelPage
{
public:
    // the message types of the web channel protocol
    enum Type {
        Signal = 1,
        Init = 3,
        Idle = 4,
        InvokeMethod = 6,
        ConnectToSignal = 7,
        Response = 10
    };

    explicit ChannelPage(QWebChannel &channel)
    {
        channel.connectTo(&transport);
        objects = call({{QStringLiteral("type"), Init}}).toObject();
        transport.receive({{QStringLiteral("type"), Idle}});
    }

    // The description of \a object that the page got when it connected.
    QJsonObject object(const QString &object) const { return objects.value(object).toObject(); }

    // The channel's index of \a method (a name or a signature) of \a objectName.
    int methodIndex(const QString &objectName, const QString &method,
                    const QString &kind = QStringLiteral("methods")) const
    {
        for (const QJsonValue &entry : object(objectName).value(kind).toArray()) {
            if (entry.toArray().at(0).toString() == method)
                return entry.toArray().at(1).toInt();
        }
        return -1;
    }

    // Calls \a method of \a objectName with \a args and returns the result that the page gets.
    QJsonValue invoke(const QString &objectName, const QString &method, const QJsonArray &args)
    {
        return call({{QStringLiteral("type"), InvokeMethod},
                     {QStringLiteral("object"), objectName},
                     {QStringLiteral("method"), methodIndex(objectName, method)},
                     {QStringLiteral("args"), args}});
    }

    void connectToSignal(const QString &objectName, const QString &signal)
    {
        transport.receive({{QStringLiteral("type"), ConnectToSignal},
                           {QStringLiteral("object"), objectName},
                           {QStringLiteral("signal"),
                            methodIndex(objectName, signal, QStringLiteral("signals"))}});
    }

    // The arguments of every signal that reached the page, oldest first.
    QVector<QJsonArray> signalArguments() const
    {
        QVector<QJsonArray> arguments;
        for (const QJsonObject &message : transport.sent) {
            if (message.value(QStringLiteral("type")).toInt() == Signal)
                arguments.append(message.value(QStringLiteral("args")).toArray());
        }
        return arguments;
    }

    DummyTransport transport;

private:
    QJsonValue call(QJsonObject message)
    {
        const int id = ++lastId;
        message.insert(QStringLiteral("id"), id);
        transport.receive(message);
        for (const QJsonObject &sent : transport.sent) {
            if (sent.value(QStringLiteral("type")).toInt() == Response &&
                sent.value(QStringLiteral("id")).toInt() == id)
                return sent.value(QStringLiteral("data"));
        }
        return QJsonValue(QJsonValue::Undefined);
    }

    QJsonObject objects;
    int lastId = 0;
};
