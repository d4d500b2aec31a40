#include "hfsplus/CHFSPlusBTree.h"

#include "hfsplus/ReturnError.h"

CHFSPlusBTree::CHFSPlusBTree(CHFSPlusVolume* volume, IHFSPlusBTreeOption* options)
    : m_volume(volume), m_options(options) {
  m_status = (!options || !volume) ? HFS_RETURN_ERROR(kHFSBadArgument) : kHFSOk;
}

std::unique_ptr<CHFSPlusBTNode> CHFSPlusBTree::OpenNode(uint32_t number, unsigned depth,
                                                        std::unordered_set<uint32_t>& visited, int* status) {
  // A node met twice, or a path longer than any sound tree: a loop.
  if (depth >= kMaxDepth || !visited.insert(number).second) {
    *status = HFS_RETURN_ERROR(kHFSBadStructure);
    return nullptr;
  }
  std::unique_ptr<CHFSPlusBTNode> node = m_options->CreateNode(number);
  if (!node) {
    *status = m_options->GetStatus();
    return nullptr;
  }
  const BTNodeDescriptor* d = node->GetDescriptor();
  if (!d) {
    *status = node->GetStatus();
    return nullptr;
  }
  if (d->kind != kBTIndexNode && d->kind != kBTLeafNode) {
    *status = HFS_RETURN_ERROR(kHFSBadStructure);
    return nullptr;
  }
  return node;
}

int CHFSPlusBTree::Search(const HFSPlusKey& key, HFSPlusSearchResult* result, std::unique_ptr<HFSPlusRecord>* dataOut) {
  if (!m_options || !result) return m_status = HFS_RETURN_ERROR(kHFSBadArgument);
  uint32_t root = m_options->GetRoot();
  if (root == 0) return m_status = m_options->GetStatus();
  *result = HFSPlusSearchResult();
  if (dataOut) dataOut->reset();
  return m_status = SearchNode(root, key, result, dataOut);
}

int CHFSPlusBTree::SearchNode(uint32_t number, const HFSPlusKey& key, HFSPlusSearchResult* result,
                              std::unique_ptr<HFSPlusRecord>* dataOut) {
  std::unordered_set<uint32_t> visited;
  for (unsigned depth = 0;; ++depth) {
    int status = kHFSOk;
    std::unique_ptr<CHFSPlusBTNode> node = OpenNode(number, depth, visited, &status);
    if (!node) return status;
    const BTNodeDescriptor* d = node->GetDescriptor();
    uint16_t count = d->numRecords;
    if (d->kind == kBTIndexNode) {
      int taken = count - 1;
      for (uint16_t i = 0; i < count; ++i) {
        std::unique_ptr<HFSPlusKey> k = m_options->ReadKey(*node, i);
        if (!k) return m_options->GetStatus();
        int c = m_options->CompareKey(*k, key);
        if (c < 0) continue;
        taken = c == 0 ? i : i - 1;
        break;
      }
      // A key below every key of the node: index -1 is past the end.
      uint32_t child = m_options->GetChild(*node, static_cast<uint16_t>(taken < 0 ? 0xFFFF : taken));
      if (child == 0) return m_options->GetStatus();
      number = child;
      continue;
    }
    for (uint16_t i = 0; i < count; ++i) {
      std::unique_ptr<HFSPlusKey> k = m_options->ReadKey(*node, i);
      if (!k) return m_options->GetStatus();
      int c = m_options->CompareKey(*k, key);
      if (c < 0) continue;
      if (c > 0) {
        *result = {number, i, 0};
        if (dataOut) dataOut->reset();
        return kHFSOk;
      }
      if (dataOut) {
        std::unique_ptr<HFSPlusRecord> data = m_options->ReadData(*node, i);
        if (!data) return m_options->GetStatus();
        *dataOut = std::move(data);
      }
      *result = {number, i, 1};
      return kHFSOk;
    }
    return kHFSOk;
  }
}

int CHFSPlusBTree::Traverse(IHFSPlusRecordVisitor* visitor) {
  if (!m_options) return m_status = HFS_RETURN_ERROR(kHFSBadArgument);
  uint32_t root = m_options->GetRoot();
  if (root == 0) return m_status = m_options->GetStatus();
  Walk walk;
  walk.visitor = visitor;
  int status = TraverseNode(root, 0, walk);
  if (status == kHFSStopped) return m_status = status;
  if (!walk.incomplete) return m_status = status;
  const int chain = WalkLeafChain(walk);
  if (chain == kHFSStopped) return m_status = chain;
  // What could be read was walked; the nodes that could not were noted.
  if (walk.leaves != 0) return m_status = kHFSOk;
  return m_status = status != kHFSOk ? status : chain != kHFSOk ? chain : HFS_RETURN_ERROR(kHFSBadStructure);
}

int CHFSPlusBTree::TraverseNode(uint32_t number, unsigned depth, Walk& walk) {
  if (walk.visitor && !walk.visitor->ShouldContinue()) return kHFSStopped;
  int status = kHFSOk;
  std::unique_ptr<CHFSPlusBTNode> node = OpenNode(number, depth, walk.visited, &status);
  if (!node) {
    walk.incomplete = true;
    return status;
  }
  const BTNodeDescriptor* d = node->GetDescriptor();
  if (d->kind != kBTIndexNode) return VisitLeaf(*node, walk);
  for (uint16_t i = 0; i < d->numRecords; ++i) {
    if (walk.visitor && !walk.visitor->ShouldContinue()) return kHFSStopped;
    uint32_t child = m_options->GetChild(*node, i);
    if (child == 0) {
      // A link that cannot be read: what it led to is reached through the
      // leaf chain.
      walk.incomplete = true;
      status = m_options->GetStatus();
      continue;
    }
    // A damaged subtree is reported; its siblings are still walked.
    status = TraverseNode(child, depth + 1, walk);
    if (status == kHFSStopped) return status;
  }
  return status;
}

int CHFSPlusBTree::VisitLeaf(CHFSPlusBTNode& node, Walk& walk) {
  const BTNodeDescriptor* d = node.GetDescriptor();
  ++walk.leaves;
  walk.neighbours.push_back(d->fLink);
  walk.neighbours.push_back(d->bLink);
  int status = kHFSOk;
  for (uint16_t i = 0; i < d->numRecords; ++i) {
    if (walk.visitor && !walk.visitor->ShouldContinue()) return kHFSStopped;
    // A record that cannot be read costs that record alone.
    std::unique_ptr<HFSPlusKey> key = m_options->ReadKey(node, i);
    std::unique_ptr<HFSPlusRecord> data = key ? m_options->ReadData(node, i) : nullptr;
    if (!data) {
      status = m_options->GetStatus();
      continue;
    }
    if (walk.visitor) {
      walk.visitor->OnRecord(*key, *data);
    } else {
      m_options->DumpKey(*key);
      m_options->DumpData(*data);
    }
  }
  return status;
}

int CHFSPlusBTree::WalkLeafChain(Walk& walk) {
  // Every leaf known (walked, or named by the header) leads to its
  // neighbours; each node is tried once, and only a leaf is walked.
  std::vector<uint32_t> queue;
  queue.swap(walk.neighbours);
  if (const BTHeaderRec* h = m_options->GetHeaderRecord()) {
    queue.push_back(h->firstLeafNode);
    queue.push_back(h->lastLeafNode);
  }
  int status = kHFSOk;
  while (!queue.empty()) {
    if (walk.visitor && !walk.visitor->ShouldContinue()) return kHFSStopped;
    const uint32_t number = queue.back();
    queue.pop_back();
    if (number == 0 || !walk.visited.insert(number).second) continue;
    std::unique_ptr<CHFSPlusBTNode> node = m_options->CreateNode(number);
    const BTNodeDescriptor* d = node ? node->GetDescriptor() : nullptr;
    if (!d || d->kind != kBTLeafNode) {
      status = node ? HFS_RETURN_ERROR(kHFSBadStructure) : m_options->GetStatus();
      continue;
    }
    if (VisitLeaf(*node, walk) == kHFSStopped) return kHFSStopped;
    queue.insert(queue.end(), walk.neighbours.begin(), walk.neighbours.end());
    walk.neighbours.clear();
  }
  return status;
}
