#pragma once
// The model's observation as one Qt signal per change of property.
#include <QObject>

#include "host/core/HostModel.hpp"

namespace qx {

class ModelBinding : public QObject {
  Q_OBJECT
 public:
  explicit ModelBinding(HostModel& model, QObject* parent = nullptr);

 signals:
  void changed(qx::HostModel::Property property);

 private:
  HostModel::Subscription subscription_;
};

}  // namespace qx
